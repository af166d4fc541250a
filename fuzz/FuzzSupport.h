// Support shared by the fuzz targets: an input as a real file, a quiet error box, and the
// round trip every object read must survive.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Core.h"

namespace kestrel::fuzz {

struct FileCloser {
  void operator()(std::FILE* F) const { std::fclose(F); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The bytes as a regular in-memory file, so that readers see its size as they would on disk.
inline File MemoryFile(const uint8_t* Data, std::size_t Size) {
  const int Fd = memfd_create("kestrel-fuzz", 0);
  if (Fd < 0) return File(std::tmpfile());
  for (std::size_t Done = 0; Done < Size;) {
    const ssize_t N = write(Fd, Data + Done, Size - Done);
    if (N <= 0) break;
    Done += static_cast<std::size_t>(N);
  }
  lseek(Fd, 0, SEEK_SET);
  return File(fdopen(Fd, "w+b"));
}

// Reports are counted, not shown or logged: a fuzz run makes millions of them.
inline void QuietReports() {
  LogErrorsToFile = false;
  ShowErrorBox = true;
  SetErrorBox([](const std::string&) {});
}

// Save of Obj, framed, as bytes. Written to a stream in memory: no file is made, so the
// round trip of every input stays cheap.
inline std::vector<uint8_t> Saved(const TStoredObj* Obj) {
  char* Buffer = nullptr;
  std::size_t Size = 0;
  std::FILE* F = open_memstream(&Buffer, &Size);
  if (!F) return {};
  TStoreFile S{F};
  WriteObject(S, Obj);
  std::fclose(F);
  std::vector<uint8_t> Out(Buffer, Buffer + Size);
  std::free(Buffer);
  return Out;
}

// What a load of Saved bytes gives must save to the same bytes, and so must a copy: a stored
// form that does not survive its own round trip loses data.
inline void CheckRoundTrip(const TStoredObj* Obj) {
  const std::vector<uint8_t> First = Saved(Obj);
  File F = MemoryFile(First.data(), First.size());
  TStoreFile S{F.get()};
  const auto Back = ReadObject(S);
  if (Saved(Back.get()) != First) __builtin_trap();
  const auto Copy = CloneObject(Obj);
  if (Saved(Copy.get()) != First) __builtin_trap();
}

}  // namespace kestrel::fuzz
