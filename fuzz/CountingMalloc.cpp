// SPDX-License-Identifier: Apache-2.0
// The C allocation functions of a plain replay build, which tell LoadBound of every block:
// glibc lets a program replace malloc, calloc, realloc and free, and its own (__libc_*) do
// the work. Not linked into sanitized builds, whose hooks see every block already.
#include <cstddef>

#include "LoadBound.h"

extern "C" {
void* __libc_malloc(std::size_t Size);
void* __libc_calloc(std::size_t N, std::size_t Size);
void* __libc_realloc(void* P, std::size_t Size);
void __libc_free(void* P);

void* malloc(std::size_t Size) {
  void* P = __libc_malloc(Size);
  kestrel::fuzz::NoteAlloc(P, Size);
  return P;
}

void* calloc(std::size_t N, std::size_t Size) {
  void* P = __libc_calloc(N, Size);
  kestrel::fuzz::NoteAlloc(P, N * Size);
  return P;
}

void* realloc(void* Old, std::size_t Size) {
  void* P = __libc_realloc(Old, Size);
  if (P || Size == 0) kestrel::fuzz::NoteFree(Old);  // a failed realloc keeps the old block
  kestrel::fuzz::NoteAlloc(P, Size);
  return P;
}

void free(void* P) {
  kestrel::fuzz::NoteFree(P);
  __libc_free(P);
}
}
