#include "MemoryStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "Core.h"

namespace kestrel {

MemoryReader::MemoryReader(std::span<const std::byte> Bytes) {
  const int Fd = memfd_create("kestrel-memory", MFD_CLOEXEC);
  if (Fd >= 0) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
      if (N <= 0) break;
      Done += static_cast<std::size_t>(N);
    }
    if (Done == Bytes.size() && lseek(Fd, 0, SEEK_SET) == 0) {
      File_.reset(fdopen(Fd, "rb"));
      if (File_) return;
    }
    close(Fd);
  }
  // fmemopen cannot open an empty buffer for reading on every C library: give it one byte.
  Copy_.assign(Bytes.begin(), Bytes.end());
  if (Copy_.empty()) {
    File_.reset(fmemopen(nullptr, 1, "w+b"));
  } else {
    File_.reset(fmemopen(Copy_.data(), Copy_.size(), "rb"));
  }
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
