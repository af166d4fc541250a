// SPDX-License-Identifier: Apache-2.0
// The replaced global allocation functions behind NewCalls. They live in a unit of their own:
// inlined into the code that allocates, the compiler would take malloc and free for a
// mismatched pair.
#include "CountingNew.h"

#include <cstdlib>
#include <new>

#include "Pool.h"

namespace {
long long Calls = 0;
// Stored objects are made through operator new too, where they are counted, not from the
// core's pools.
[[maybe_unused]] const bool PoolsOff = kestrel::UsePools(false);
}  // namespace

long long kestrel::test::NewCalls() { return Calls; }

void* operator new(std::size_t Size) {
  ++Calls;
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) { return ::operator new(Size); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
