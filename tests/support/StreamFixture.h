// SPDX-License-Identifier: Apache-2.0
// Test support: a stream over a real temporary file, byte builders, and capture of reports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaughtReports.h"
#include "Core.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// Little-endian int32, as every count and length of the stream format.
inline Bytes Le32(int32_t V) {
  const auto U = static_cast<uint32_t>(V);
  return {static_cast<uint8_t>(U), static_cast<uint8_t>(U >> 8), static_cast<uint8_t>(U >> 16),
          static_cast<uint8_t>(U >> 24)};
}
inline Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }
// A stream string: length, then the characters.
inline Bytes Str(const std::string& S) {
  Bytes B = Le32(static_cast<int32_t>(S.size()));
  for (const char C : S) B.push_back(static_cast<uint8_t>(C));
  return B;
}
// Concatenation of byte groups, so a test can spell a stream out field by field.
inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

// Containers nested N deep, each holding one slot; the innermost slot is null.
inline Bytes NestedContainers(int N) {
  const Bytes Level = Cat({Str("TContainer"), Le32(1)});  // class name, Count
  Bytes B;
  B.reserve(Level.size() * static_cast<std::size_t>(N) + 4);
  for (int I = 0; I < N; ++I) B.insert(B.end(), Level.begin(), Level.end());
  const Bytes Null = Le32(0);
  B.insert(B.end(), Null.begin(), Null.end());
  return B;
}

// A tree built in memory: a container holding a container in its one slot, Links times over;
// the innermost one holds nothing. It is built and given back without recursion.
inline std::unique_ptr<TContainer> DeepContainer(int Links) {
  auto Root = std::make_unique<TContainer>();
  TContainer* Leaf = Root.get();
  for (int I = 0; I < Links; ++I) {
    Leaf->SetCount(1);
    auto Inner = std::make_unique<TContainer>();
    TContainer* Next = Inner.get();
    Leaf->Items[0] = std::move(Inner);
    Leaf = Next;
  }
  return Root;
}

// Loads Obj from Stream as it arrives through a pipe, written by a thread of its own: a stream
// of unknown size, as a reader meets on standard input. Call it in ASSERT_NO_FATAL_FAILURE.
template <class T>
void LoadThroughPipe(T& Obj, const Bytes& Stream) {
  int Fds[2];
  ASSERT_EQ(pipe(Fds), 0);
  std::thread Writer([&] {
    ASSERT_EQ(write(Fds[1], Stream.data(), Stream.size()), static_cast<ssize_t>(Stream.size()));
    close(Fds[1]);
  });
  TStoreFile P{fdopen(Fds[0], "rb")};
  Obj.Load(P);
  Writer.join();
  std::fclose(P.File);
}

// How many containers nest in Obj along their first slots.
inline int NestingDepth(const TStoredObj* Obj) {
  int D = 0;
  while (auto* C = dynamic_cast<const TContainer*>(Obj)) {
    ++D;
    Obj = C->Count > 0 ? C->Items[0].get() : nullptr;
  }
  return D;
}

// Base fixture: reports are captured instead of shown or logged; F is a fresh temporary file.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShowErrorBox = true;
    F.File = std::tmpfile();
    ASSERT_NE(F.File, nullptr);
  }
  void TearDown() override {
    if (F.File) std::fclose(F.File);
  }
  // Replaces the stream by one that holds exactly B, positioned at its start.
  void Feed(const Bytes& B) {
    std::fclose(F.File);
    F.File = std::tmpfile();
    if (!B.empty()) std::fwrite(B.data(), 1, B.size(), F.File);
    std::rewind(F.File);
  }
  // Everything written so far.
  Bytes Written() {
    std::fflush(F.File);
    const long End = std::ftell(F.File);
    Bytes B(static_cast<std::size_t>(End));
    std::rewind(F.File);
    if (End > 0) {
      EXPECT_EQ(std::fread(B.data(), 1, B.size(), F.File), B.size());
    }
    return B;
  }
  // Rewinds after writing, so that what was written can be read back.
  void Rewind() {
    std::fflush(F.File);
    std::rewind(F.File);
  }
  long Position() { return std::ftell(F.File); }
  // The bytes WriteObject gives for Obj, its frame and payload, written aside: F is untouched.
  Bytes Framed(const TStoredObj* Obj) {
    std::FILE* Saved = F.File;
    F.File = std::tmpfile();
    WriteObject(F, Obj);
    Bytes B = Written();
    std::fclose(F.File);
    F.File = Saved;
    return B;
  }

  TStoreFile F{nullptr};

 private:
  TCaughtReports Caught_;
};

// Makes the process work in a new, empty temporary directory for as long as it lives, so that
// files a module writes relative to it (its errors.txt) start afresh; removes it afterwards.
class TOwnDirectory {
 public:
  TOwnDirectory() : Home_(std::filesystem::current_path()) {
    char Template[] = "/tmp/kestrel-test-XXXXXX";
    if (mkdtemp(Template)) Dir_ = Template;
    if (!Dir_.empty()) std::filesystem::current_path(Dir_);
  }
  ~TOwnDirectory() {
    std::filesystem::current_path(Home_);
    if (!Dir_.empty()) std::filesystem::remove_all(Dir_);
  }
  TOwnDirectory(const TOwnDirectory&) = delete;
  TOwnDirectory& operator=(const TOwnDirectory&) = delete;
  bool Ok() const { return !Dir_.empty(); }

 private:
  std::filesystem::path Home_, Dir_;
};

}  // namespace kestrel::test
