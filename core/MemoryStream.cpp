// SPDX-License-Identifier: Apache-2.0
#include "MemoryStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Core.h"

namespace kestrel {

namespace {

// Writes all of Bytes to Fd; false when it cannot.
bool WriteAll(int Fd, std::span<const std::byte> Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N <= 0) return false;
    Done += static_cast<std::size_t>(N);
  }
  return true;
}

}  // namespace

UniqueFile MemoryFile(std::span<const std::byte> Bytes) {
  const int Fd = memfd_create("kestrel-memory", MFD_CLOEXEC);
  if (Fd >= 0) {
    if (WriteAll(Fd, Bytes) && lseek(Fd, 0, SEEK_SET) == 0) {
      if (std::FILE* F = fdopen(Fd, "rb")) {
        // A stream opened on a descriptor does not know its position, and asks the system at
        // every ftell; a seek of its own teaches it, and its reads then keep it.
        std::rewind(F);
        return UniqueFile(F);
      }
    }
    close(Fd);
  }
  // A buffer the stream owns (and frees when it is closed), filled, then read from its start.
  UniqueFile F(fmemopen(nullptr, std::max<std::size_t>(Bytes.size(), 1), "w+b"));
  if (!F) return F;
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), F.get()) != Bytes.size()) return nullptr;
  std::rewind(F.get());
  return F;
}

MemoryWriter::MemoryWriter() : File_(open_memstream(&Buffer_, &Size_)) {}

MemoryWriter::~MemoryWriter() {
  if (File_) std::fclose(File_);
  std::free(Buffer_);
}

std::vector<uint8_t> MemoryWriter::Bytes() {
  if (!File_) return {};
  std::fflush(File_);
  return std::vector<uint8_t>(Buffer_, Buffer_ + Size_);
}

std::vector<uint8_t> SavedBytes(const TStoredObj* Obj) {
  MemoryWriter W;
  TStoreFile S{W.File()};
  WriteObject(S, Obj);
  return W.Bytes();
}

}  // namespace kestrel
