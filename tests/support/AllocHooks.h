// SPDX-License-Identifier: Apache-2.0
// A program that links AllocHooks.cpp counts the allocations of its operator new and of
// TArray's blocks (through the core's block-resize seam), and can make them fail on purpose:
// the N-th from a point on, or every one above a size. For allocation-failure loops, leak
// counts and tests of size bounds that must not really allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::test {

struct AllocCount {
  long long Calls = 0;      // allocations asked for since the watch began, failed ones included
  long long Live = 0;       // blocks made minus blocks released since the watch began
  std::size_t Largest = 0;  // the largest size asked for
  std::size_t Total = 0;    // the sizes asked for, summed
};

// Starts watching. FailAt > 0: the FailAt-th allocation from now fails (operator new throws
// std::bad_alloc, a block comes back null), the ones after it succeed again. Every request
// above Refuse bytes fails without being made. Not nested, one thread.
void StartWatch(long long FailAt = 0, std::size_t Refuse = SIZE_MAX);
// Ends the watch and gives its count.
AllocCount StopWatch();

}  // namespace kestrel::test
