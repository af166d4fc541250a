// SPDX-License-Identifier: Apache-2.0
// The heap that one load may use, checked inside the fuzz targets.
//
// While a LoadBound lives, every allocation of the program is watched:
//  - no single block may be larger than the input can back: twice the bytes still unread
//    (a block made for a claim the stream makes is backed by bytes to come, and the widest is
//    the slots of a container, an 8-byte reference for each frame of at least 4 bytes), plus
//    four times the bytes already read (a block made after its bytes came: a small block read
//    ahead of its memory, a container's slots doubling as their frames arrive), plus kSlack;
//  - when it ends, the peak of the live heap since it began may not exceed
//    kPeakFactor * input size + kPeakConstant.
// A breach ends the program at once (__builtin_trap), as every finding of a target does.
//
// The allocations are seen through the sanitizer's malloc hooks in a sanitized build (libFuzzer,
// ASan), and through a malloc of this program's own in a plain replay build (CountingMalloc.cpp).
// With KESTREL_FUZZ_HEAP set in the environment, each load prints its input size and peak.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kestrel::fuzz {

// From the seed corpus (KESTREL_FUZZ_HEAP=1 build/fuzz/host_replay fuzz/corpus/host/*.bin):
// the valid samples peak at 1.0 to 1.8 times their size, the larger ones at 1.1 to 1.4. The
// densest heap a hostile file can make per byte is a container of null frames: while its
// slots double, the old block and the new one hold up to 16 bytes for each 4-byte frame, 4.0
// times the input. The factor is above both.
inline constexpr std::size_t kPeakFactor = 5;
// The fixed cost of any load: the texts of the first reports, a tree at the nesting bound.
inline constexpr std::size_t kPeakConstant = 16384;
// Fixed-size objects (the largest is a shape, a few hundred bytes) and short texts.
inline constexpr std::size_t kSlack = 1024;

class LoadBound {
 public:
  // Watches a load of Size bytes from File, which must not have been read yet: it gets a
  // buffer of the bound's own, so that the position can be asked from inside an allocation.
  LoadBound(std::FILE* File, std::size_t Size);
  ~LoadBound();
  LoadBound(const LoadBound&) = delete;
  LoadBound& operator=(const LoadBound&) = delete;
};

// Called by the allocation layer for every block of the program that is made (P, of the Size
// asked for) or released. Blocks made before the bound began are not counted when released.
void NoteAlloc(const void* P, std::size_t Size) noexcept;
void NoteFree(const void* P) noexcept;

}  // namespace kestrel::fuzz
