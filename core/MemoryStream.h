// SPDX-License-Identifier: Apache-2.0
// Streams in memory, for what a host or a tool writes and reads without a file on disk: bytes
// to read as a regular file (so readers see their size, as on disk), and a stream that collects
// what is written. Both close their FILE when they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

struct TStoreFile;
class TStoredObj;

namespace kestrel {

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};
// An open FILE that is closed when it goes.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A stream that reads Bytes from their first: an anonymous regular file in memory
// (memfd_create), so that readers see its size as on disk, or an fmemopen stream of its own
// copy where that cannot be made (whose size a reader cannot know). Null when neither can be
// had.
UniqueFile MemoryFile(std::span<const std::byte> Bytes);
inline UniqueFile MemoryFile(std::span<const uint8_t> Bytes) {
  return MemoryFile(std::as_bytes(Bytes));
}

// MemoryFile as an object that holds it.
class MemoryReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> Bytes) : File_(MemoryFile(Bytes)) {}
  std::FILE* File() const { return File_.get(); }

 private:
  UniqueFile File_;
};

// A stream that collects what is written into it (open_memstream).
class MemoryWriter {
 public:
  MemoryWriter();
  ~MemoryWriter();
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  std::FILE* File() const { return File_; }
  // Everything written so far (flushes first). Empty when the stream could not be made.
  std::vector<uint8_t> Bytes();

 private:
  char* Buffer_ = nullptr;
  std::size_t Size_ = 0;
  std::FILE* File_ = nullptr;
};

// WriteObject of Obj, framed, as bytes.
std::vector<uint8_t> SavedBytes(const TStoredObj* Obj);

}  // namespace kestrel
