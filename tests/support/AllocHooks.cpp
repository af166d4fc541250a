// SPDX-License-Identifier: Apache-2.0
// The replaced global allocation functions and the block-resize hook behind AllocHooks.h.
#include "AllocHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "Core.h"
#include "Pool.h"

namespace kestrel::test {
namespace {

bool Watching = false;
long long FailAt = 0;
std::size_t Refuse = SIZE_MAX;
AllocCount Count;

// Whether a request of Size bytes may go ahead.
bool Permit(std::size_t Size) noexcept {
  if (!Watching) return true;
  ++Count.Calls;
  Count.Largest = std::max(Count.Largest, Size);
  Count.Total += Size;
  return Count.Calls != FailAt && Size <= Refuse;
}
void Made() noexcept {
  if (Watching) ++Count.Live;
}
void Released() noexcept {
  if (Watching) --Count.Live;
}

void* Resize(void* Block, std::size_t Bytes) noexcept {
  if (Bytes == 0) {
    if (Block) Released();
    std::free(Block);
    return nullptr;
  }
  if (!Permit(Bytes)) return nullptr;
  void* P = std::realloc(Block, Bytes);
  if (P && !Block) Made();  // a re-sized block is still one block
  return P;
}

// Stored objects come from operator new, where they are counted, and not from the pools.
const bool Installed = (SetBlockResize(Resize), UsePools(false), true);

void* Allocate(std::size_t Size) noexcept {
  if (!Permit(Size)) return nullptr;
  void* P = std::malloc(Size ? Size : 1);
  if (P) Made();
  return P;
}
void Release(void* P) noexcept {
  if (P) Released();
  std::free(P);
}

}  // namespace

void StartWatch(long long FailAtCall, std::size_t RefuseAbove) {
  (void)Installed;
  // Stored objects from the pools would be neither counted nor failed: the loops would pass
  // without testing them.
  if (PoolsOn()) {
    std::fputs("AllocHooks: the core's pools took a block before they could be turned off\n",
               stderr);
    std::abort();
  }
  Count = AllocCount{};
  FailAt = FailAtCall;
  Refuse = RefuseAbove;
  Watching = true;
}

AllocCount StopWatch() {
  Watching = false;
  return Count;
}

}  // namespace kestrel::test

void* operator new(std::size_t Size) {
  if (void* P = kestrel::test::Allocate(Size)) return P;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) { return ::operator new(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  return kestrel::test::Allocate(Size);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
  return kestrel::test::Allocate(Size);
}
void operator delete(void* P) noexcept { kestrel::test::Release(P); }
void operator delete[](void* P) noexcept { kestrel::test::Release(P); }
void operator delete(void* P, std::size_t) noexcept { kestrel::test::Release(P); }
void operator delete[](void* P, std::size_t) noexcept { kestrel::test::Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { kestrel::test::Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { kestrel::test::Release(P); }
