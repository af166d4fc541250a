// SPDX-License-Identifier: Apache-2.0
// Reads, writes and positions served straight from a FILE's own buffer, where the C library
// lets a reader see it. Most fields of a scene are a few bytes, for which fread's and fwrite's
// own paths (a lock, a call through the stream's operations) cost several times the copy, and
// ftello costs a lock and often a system call. Only glibc's stream layout is known here;
// elsewhere every function answers "cannot" and the callers take the standard path. Internal
// to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrel::filebuf {

#ifdef __GLIBC__
// The stream flags read here. _IO_EOF_SEEN and _IO_ERR_SEEN are glibc's public ones (its
// getc_unlocked and feof_unlocked macros test them); the others are internal to glibc, with the
// values its libio.h has given them since the flags were laid out.
inline constexpr int kUnbuffered = 0x0002;        // _IO_UNBUFFERED: every write goes out at once
inline constexpr int kEofSeen = 0x0010;           // _IO_EOF_SEEN: a read met the end
inline constexpr int kErrSeen = 0x0020;           // _IO_ERR_SEEN: a transfer failed
inline constexpr int kInBackup = 0x0100;          // _IO_IN_BACKUP: reading ungetc's bytes
inline constexpr int kLineBuffered = 0x0200;      // _IO_LINE_BUF: a line break flushes
inline constexpr int kCurrentlyPutting = 0x0800;  // _IO_CURRENTLY_PUTTING: writes are buffered
static_assert(kEofSeen == _IO_EOF_SEEN && kErrSeen == _IO_ERR_SEEN);
#endif

// The next Count bytes of File's read buffer when it holds them all, or null. They stay there
// until the stream is read or positioned again; PassBuffered takes them.
inline const std::byte* PeekBuffered(const std::FILE* File, std::size_t Count) noexcept {
#ifdef __GLIBC__
  if (!File->_IO_read_ptr ||
      static_cast<std::size_t>(File->_IO_read_end - File->_IO_read_ptr) < Count)
    return nullptr;
  return reinterpret_cast<const std::byte*>(File->_IO_read_ptr);
#else
  (void)File, (void)Count;
  return nullptr;
#endif
}

// Takes the Count bytes PeekBuffered just showed, and clears the stream's error and end
// indicators as clearerr_unlocked does, as a read of them would.
inline void PassBuffered(std::FILE* File, std::size_t Count) noexcept {
#ifdef __GLIBC__
  File->_flags &= ~(kErrSeen | kEofSeen);
  File->_IO_read_ptr += Count;
#else
  (void)File, (void)Count;
#endif
}

// Copies Count bytes out of File's read buffer when it holds them all, and clears the stream's
// error and end indicators as clearerr_unlocked does; false, with nothing done, otherwise. The
// stream must belong to the calling thread.
inline bool TakeBuffered(std::FILE* File, void* Buffer, std::size_t Count) noexcept {
  const std::byte* Held = PeekBuffered(File, Count);
  if (!Held) return false;
  std::memcpy(Buffer, Held, Count);
  PassBuffered(File, Count);
  return true;
}

// Copies Count bytes into File's write buffer when the stream is writing through a full buffer
// that has room for them all, as putc_unlocked would put them, and clears the stream's error and
// end indicators as clearerr_unlocked does; false, with nothing done, otherwise (a stream that
// reads, is unbuffered or line-buffered, or whose buffer is full is left to fwrite, which
// flushes as it must). The stream must belong to the calling thread.
inline bool PutBuffered(std::FILE* File, const void* Bytes, std::size_t Count) noexcept {
#ifdef __GLIBC__
  // Signed: a line-buffered stream's write end stays behind its write position.
  if ((File->_flags & (kCurrentlyPutting | kUnbuffered | kLineBuffered)) != kCurrentlyPutting ||
      File->_mode > 0 || !File->_IO_write_ptr ||
      File->_IO_write_end - File->_IO_write_ptr < static_cast<std::ptrdiff_t>(Count))
    return false;
  std::memcpy(File->_IO_write_ptr, Bytes, Count);
  File->_IO_write_ptr += Count;
  File->_flags &= ~(kErrSeen | kEofSeen);
  return true;
#else
  (void)File, (void)Bytes, (void)Count;
  return false;
#endif
}

// File's position as ftello would tell it, or -1 when it cannot be told from the buffer. Once
// glibc knows the file's offset (after a seek, or a refill that found it) it keeps it in
// _offset as the buffer is refilled: the position is that offset less what is buffered but not
// yet read. Not while ungetc's backup area is read or writes are buffered.
inline int64_t BufferedTell(const std::FILE* File) noexcept {
#ifdef __GLIBC__
  if (File->_offset < 0 || (File->_flags & (kInBackup | kCurrentlyPutting)) != 0 ||
      !File->_IO_read_ptr || File->_IO_read_end < File->_IO_read_ptr)
    return -1;
  const int64_t At =
      static_cast<int64_t>(File->_offset) - (File->_IO_read_end - File->_IO_read_ptr);
  return At >= 0 ? At : -1;
#else
  (void)File;
  return -1;
#endif
}

}  // namespace kestrel::filebuf
