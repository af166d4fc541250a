// SPDX-License-Identifier: Apache-2.0
// The public scene-file API on the real libkestrel.so, as an outside host uses it: the plug-in
// opened with OpenPlugin, scenes loaded with every problem of both modules and saved whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MemoryStream.h"
#include "Scene3D.h"
#include "StreamFixture.h"
#include "sdk/OutputFiles.h"
#include "sdk/Path.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// A scene of one lamp on a path of N points, and its stored bytes.
Bytes SceneBytes(int N = 4) {
  auto Lamp = std::make_unique<TLight>();
  Lamp->Name = "lamp";
  std::vector<TMarker> Points(static_cast<std::size_t>(N), DefaultMarker);
  for (std::size_t I = 0; I < Points.size(); ++I) Points[I].Position = {float(I), 0, 0};
  Lamp->Mover = kestrel::MakePath({Points});
  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(1);
  Objects->Items[0] = std::move(Lamp);
  TScene Scene;
  Scene.First = std::move(Objects);
  Scene.Second = std::make_unique<TCamera>();
  return kestrel::SavedBytes(&Scene);
}

// Where Needle first lies in B.
std::size_t Find(const Bytes& B, const Bytes& Needle) {
  const auto At = std::search(B.begin(), B.end(), Needle.begin(), Needle.end());
  EXPECT_NE(At, B.end());
  return static_cast<std::size_t>(At - B.begin());
}

// The scene with the path's list damaged as a file can be: its 400 bytes of items claimed as
// 8 items of 50 bytes, which the plug-in refuses.
Bytes DamagedList() {
  Bytes B = SceneBytes();
  const std::size_t Head = Find(B, Cat({Str("TArray"), Le32(4), Le32(100)})) + 10;
  const Bytes Claim = Cat({Le32(8), Le32(50)});
  std::copy(Claim.begin(), Claim.end(), B.begin() + static_cast<std::ptrdiff_t>(Head));
  return B;
}

std::string OffsetOfPath(const Bytes& B) { return std::to_string(Find(B, Str("TPath"))); }

void Write(const fs::path& P, const Bytes& B) {
  std::ofstream(P, std::ios::binary)
      .write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

Bytes Read(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Loads a.k3d and saves it over old.k3d where no file may grow beyond 1 KiB: says what the save
// threw, and gives 3 when it threw and left old.k3d as it was.
int SaveUnderASizeLimit() {
  const kestrel::TSceneFile F = kestrel::LoadScene("a.k3d");
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit Limit{1024, 1024};
  setrlimit(RLIMIT_FSIZE, &Limit);
  try {
    kestrel::SaveScene("old.k3d", F.Root.get());
  } catch (const kestrel::Error& E) {
    std::fprintf(stderr, "[%s]\n", E.what());
    return Read("old.k3d") == Bytes{7, 7} ? 3 : 5;
  }
  return 4;
}

// Every test in a directory of its own, the plug-in opened once per process.
class SdkSceneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(kestrel::OpenPlugin(KESTREL_PLUGIN));
    ASSERT_TRUE(Dir_.Ok());
  }
  void TearDown() override {
    EXPECT_FALSE(fs::exists("errors.txt")) << "a host of the API keeps no error log unless asked";
  }

 private:
  TOwnDirectory Dir_;
};

TEST_F(SdkSceneFile, OpenPluginGivesThePluginOpenedFirstAndLinksItsRecord) {
  const kestrel::TPlugin& P = kestrel::OpenPlugin(KESTREL_PLUGIN);
  EXPECT_EQ(&P, &kestrel::OpenPlugin(KESTREL_PLUGIN));
  EXPECT_EQ(P.DisplayName, "Произвольный маршрут");
  EXPECT_EQ(P.MoverKind, 0);
  EXPECT_EQ(kestrel::FindStoredClass("TPath"), P.PathRec);
  EXPECT_TRUE(kestrel::MadeByPlugin("TPath"));
  EXPECT_NE(P.MoverDialog, nullptr);
}

TEST_F(SdkSceneFile, ASoundSceneLoadsWholeAndSavesAsItWasRead) {
  const Bytes B = SceneBytes();
  Write("a.k3d", B);
  const kestrel::TSceneFile F = kestrel::LoadScene("a.k3d");
  EXPECT_FALSE(F.Damaged());
  EXPECT_EQ(F.Size, static_cast<int64_t>(B.size()));
  EXPECT_EQ(F.End, F.Size);
  EXPECT_EQ(kestrel::SavedBytes(F.Root.get()), B);
  kestrel::SaveScene("b.k3d", F.Root.get());
  EXPECT_EQ(Read("b.k3d"), B);
}

struct DamageCase {
  const char* What;
  Bytes File;
  std::vector<std::string> Lines;  // TProblems::Lines of the load
};

TEST_F(SdkSceneFile, ADamagedFileIsRefusedWithEveryProblemOfBothModules) {
  const Bytes Sound = SceneBytes();
  const Bytes List = DamagedList();
  Bytes Trailing = Sound;
  Trailing.insert(Trailing.end(), {1, 2, 3});
  Bytes Both = List;
  Both.push_back(9);
  const Bytes Cut(Sound.begin(), Sound.end() - 2);
  const std::string Refused = "inside the TPath, the plug-in reports: " +
                              kestrel::Cp1251ToUtf8(kestrel::msg::BadItemSize.View()) + "50";
  const DamageCase Cases[] = {
      {"a list the plug-in refuses", List, {"at byte " + OffsetOfPath(List) + ": " + Refused}},
      {"bytes after the root frame",
       Trailing,
       {"at byte " + std::to_string(Sound.size()) + ": 3 bytes follow the object, up to the end " +
        "of the file"}},
      {"both, in file order",
       Both,
       {"at byte " + OffsetOfPath(List) + ": " + Refused,
        "at byte " + std::to_string(List.size()) + ": 1 byte follows the object, up to the end " +
            "of the file"}},
      {"cut short",
       Cut,
       // One problem where the file ends, naming the frame it ends in; the reads after it that
       // fail alike are not told again.
       {"at byte " + std::to_string(Cut.size()) + ": the file ends inside the TCamera at byte " +
        std::to_string(Find(Sound, Str("TCamera"))) + " (" +
        kestrel::Cp1251ToUtf8(kestrel::msg::ReadError.View()) + ")"}},
  };
  for (const DamageCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Write("d.k3d", C.File);
    try {
      (void)kestrel::LoadScene("d.k3d");
      ADD_FAILURE() << "a damaged file was taken";
    } catch (const kestrel::DamagedFile& E) {
      EXPECT_EQ(E.Problems().Lines(), C.Lines);
      for (const std::string& Line : C.Lines)
        EXPECT_NE(std::strstr(E.what(), Line.c_str()), nullptr);
      EXPECT_EQ(std::string(E.what()).rfind("d.k3d: damaged scene file", 0), 0u) << E.what();
    }
    // Read as far as it goes when asked, with the same problems.
    const kestrel::TSceneFile F =
        kestrel::LoadScene("d.k3d", kestrel::DamageRule::ReadAsFarAsItGoes);
    EXPECT_EQ(F.Problems.Lines(), C.Lines);
    EXPECT_NE(F.Root, nullptr);
  }
}

TEST_F(SdkSceneFile, APathWhoseListWasRefusedKeepsItsPlaceAndNoPoints) {
  Write("d.k3d", DamagedList());
  const kestrel::TSceneFile F = kestrel::LoadScene("d.k3d", kestrel::DamageRule::ReadAsFarAsItGoes);
  const auto* Scene = dynamic_cast<const TScene*>(F.Root.get());
  ASSERT_NE(Scene, nullptr);
  const auto* Lamp =
      dynamic_cast<const TSceneObj*>(dynamic_cast<const TContainer&>(*Scene->First).GetItem(0));
  ASSERT_NE(Lamp, nullptr);
  const std::optional<kestrel::TPathView> V = kestrel::ReadPath(Lamp->Mover.get());
  ASSERT_TRUE(V.has_value());
  EXPECT_TRUE(V->Points.empty());
  EXPECT_EQ(V->Next, 1);
}

TEST_F(SdkSceneFile, StreamsLoadFromWhereTheyStandWithOffsetsOnlyWhereTheyCanBeTold) {
  const Bytes List = DamagedList();
  // A stream in memory: a regular file, so offsets are told.
  const kestrel::UniqueFile Memory = kestrel::MemoryFile(std::span<const uint8_t>(List));
  const kestrel::TSceneFile M =
      kestrel::LoadScene(Memory.get(), "memory", kestrel::DamageRule::ReadAsFarAsItGoes);
  ASSERT_EQ(M.Problems.Count(), 1);
  EXPECT_EQ(std::to_string(M.Problems.Shown()[0].Offset), OffsetOfPath(List));
  EXPECT_EQ(M.Path, "memory");

  // A pipe: the same problem, without an offset, and the stream is not closed.
  int Fds[2];
  ASSERT_EQ(pipe(Fds), 0);
  std::thread Writer([&] {
    EXPECT_EQ(write(Fds[1], List.data(), List.size()), static_cast<ssize_t>(List.size()));
    close(Fds[1]);
  });
  std::FILE* Pipe = fdopen(Fds[0], "rb");
  try {
    (void)kestrel::LoadScene(Pipe, "pipe");
    ADD_FAILURE() << "a damaged stream was taken";
  } catch (const kestrel::DamagedFile& E) {
    ASSERT_EQ(E.Problems().Count(), 1);
    EXPECT_EQ(E.Problems().Shown()[0].Offset, -1);
    EXPECT_EQ(E.Problems().Shown()[0].Text,
              kestrel::Cp1251ToUtf8(kestrel::msg::BadItemSize.View()) + "50");
  }
  Writer.join();
  EXPECT_EQ(std::fclose(Pipe), 0);
}

TEST_F(SdkSceneFile, AFileStandingPastOtherBytesIsReadFromThereSoundOrDamaged) {
  // Offsets are the stream's: a damaged scene is read again from where the stream stood, not
  // from the file's start, and both kinds leave the stream at the end of the root frame.
  const Bytes Prefix{1, 2, 3, 4, 5};
  for (const Bytes& Scene : {SceneBytes(), DamagedList()}) {
    const bool Damaged = Scene != SceneBytes();
    SCOPED_TRACE(Damaged ? "damaged" : "sound");
    Write("s.k3d", Cat({Prefix, Scene, Bytes{9}}));
    const kestrel::UniqueFile In(std::fopen("s.k3d", "rb"));
    ASSERT_EQ(std::fseek(In.get(), static_cast<long>(Prefix.size()), SEEK_SET), 0);
    const kestrel::TSceneFile F =
        kestrel::LoadScene(In.get(), "s", kestrel::DamageRule::ReadAsFarAsItGoes);
    const auto End = static_cast<int64_t>(Prefix.size() + Scene.size());
    EXPECT_EQ(F.End, End);
    EXPECT_EQ(std::ftell(In.get()), End);
    std::vector<std::string> Lines;
    if (Damaged) {
      Lines.push_back("at byte " + std::to_string(Prefix.size() + std::stoul(OffsetOfPath(Scene))) +
                      ": inside the TPath, the plug-in reports: " +
                      kestrel::Cp1251ToUtf8(kestrel::msg::BadItemSize.View()) + "50");
    }
    Lines.push_back("at byte " + std::to_string(End) +
                    ": 1 byte follows the object, up to the end of the file");
    EXPECT_EQ(F.Problems.Lines(), Lines);
    // The same object as the scene alone gives.
    Write("alone.k3d", Scene);
    EXPECT_EQ(
        kestrel::SavedBytes(F.Root.get()),
        kestrel::SavedBytes(
            kestrel::LoadScene("alone.k3d", kestrel::DamageRule::ReadAsFarAsItGoes).Root.get()));
  }
}

TEST_F(SdkSceneFile, WhatCannotBeReadIsAnErrorNamingTheFile) {
  fs::create_directory("dir");
  Write("empty.k3d", {});
  const std::pair<const char*, const char*> Cases[] = {
      {"missing.k3d", "missing.k3d: cannot open: No such file or directory"},
      {"dir", "dir: not a regular file"},
      {"empty.k3d", "empty.k3d: the file is empty"},
  };
  for (const auto& [Path, Message] : Cases) {
    try {
      (void)kestrel::LoadScene(Path);
      ADD_FAILURE() << Path;
    } catch (const kestrel::Error& E) {
      EXPECT_STREQ(E.what(), Message);
    }
  }
}

TEST_F(SdkSceneFile, ASaveFollowsALinkAndKeepsTheFilesMode) {
  const Bytes B = SceneBytes();
  Write("target.k3d", {1, 2, 3});
  ASSERT_EQ(chmod("target.k3d", 0640), 0);
  fs::create_symlink("target.k3d", "link.k3d");
  const kestrel::TSceneFile F = [&] {
    Write("a.k3d", B);
    return kestrel::LoadScene("a.k3d");
  }();
  kestrel::SaveScene("link.k3d", F.Root.get());
  EXPECT_TRUE(fs::is_symlink("link.k3d"));
  EXPECT_EQ(Read("target.k3d"), B);
  struct stat St {};
  ASSERT_EQ(stat("target.k3d", &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
}

// A scene that says when it is destroyed.
struct TWatchedScene : TScene {
  std::function<void()> OnDestroy;
  ~TWatchedScene() override { OnDestroy(); }
};

TEST_F(SdkSceneFile, ASaveGivenTheSceneDestroysItOnceOnItsThreadHoweverItEnds) {
  const Bytes B = SceneBytes();
  Write("a.k3d", B);
  fs::create_directory("dir");
  struct SaveCase {
    const char* Out;
    bool Saved;
  };
  for (const SaveCase C : {SaveCase{"b.k3d", true}, SaveCase{"dir", false}}) {
    SCOPED_TRACE(C.Out);
    kestrel::TSceneFile F = kestrel::LoadScene("a.k3d");
    auto Scene = std::make_unique<TWatchedScene>();
    auto& Loaded = dynamic_cast<TScene&>(*F.Root);
    Scene->First = std::move(Loaded.First);
    Scene->Second = std::move(Loaded.Second);
    int Destroyed = 0;
    bool OnThisThread = false;
    Scene->OnDestroy = [&, Caller = std::this_thread::get_id()] {
      ++Destroyed;
      OnThisThread = std::this_thread::get_id() == Caller;
    };
    try {
      kestrel::SaveScene(C.Out, std::move(Scene));
      EXPECT_TRUE(C.Saved);
    } catch (const kestrel::Error& E) {
      EXPECT_FALSE(C.Saved) << E.what();
      EXPECT_EQ(std::string(E.what()).rfind("dir: not a regular file", 0), 0u) << E.what();
    }
    EXPECT_EQ(Destroyed, 1);
    EXPECT_TRUE(OnThisThread);
    if (C.Saved) {
      EXPECT_EQ(Read("b.k3d"), B);
    }
  }
}

TEST_F(SdkSceneFile, WhatIsDoneMeanwhileRunsWhileTheFileIsPutInPlace) {
  // Meanwhile waits for the file to be in place: it can only see it there if the commit runs
  // at the same time, on another thread.
  const auto Caller = std::this_thread::get_id();
  bool Seen = false, OnThisThread = false;
  kestrel::WriteFileWhole(
      "w.txt", kestrel::LinkRule::Follow,
      [](std::FILE* File) { return std::fputs("whole", File) >= 0; },
      [&] {
        OnThisThread = std::this_thread::get_id() == Caller;
        for (int Waited = 0; !Seen && Waited < 10000; ++Waited) {
          Seen = fs::exists("w.txt");
          if (!Seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  EXPECT_TRUE(Seen);
  EXPECT_TRUE(OnThisThread);
  EXPECT_EQ(Read("w.txt"), (Bytes{'w', 'h', 'o', 'l', 'e'}));
}

TEST_F(SdkSceneFile, AFailedWriteIsToldOnceWithItsReasonAndLeavesTheOldFile) {
  // Its own process: files may grow to 1 KiB there, and writing past that fails (EFBIG). The
  // scene is larger than a stream's buffer, so that the core's writes fail, one after another.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes B = SceneBytes(400);
  Write("a.k3d", B);
  Write("old.k3d", {7, 7});
  ASSERT_GT(B.size(), 4u * BUFSIZ);
  EXPECT_EXIT(std::exit(SaveUnderASizeLimit()), ::testing::ExitedWithCode(3),
              "^\\[old.k3d: cannot write: File too large\\]\n$");
}

}  // namespace
