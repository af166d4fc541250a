// SPDX-License-Identifier: Apache-2.0
// Size-class pools for the core's small blocks: stored objects (TStoredObj's operator new) and
// the item blocks of small arrays.
//
// A block comes from a slab of one size class (a multiple of 16 bytes, up to kLargestPooled),
// and its slab tells which pool, and which module, it came from: PoolRelease takes a block of
// any module's pool. Every thread allocates from slabs of its own without a lock; a block freed
// by another thread goes back to its slab's thread through a lock-free list, taken in when that
// thread next needs a slab. A slab whose last block is freed is kept by its thread for reuse;
// beyond a few, such slabs go back to the module in batches (so that threads rarely meet at its
// lock), and the pages of all but a few of the module's go back to the system, so a torn-down
// tree's memory is the system's again and the next load reuses the same slabs. While other
// threads have slabs in use, the module keeps as many emptied ones as they use with their
// pages: threads that load and tear down side by side then reuse them. A thread that ends
// leaves its slabs to the next thread that starts; the blocks freed meanwhile are released under
// the module's lock.
//
// The pools are off (everything goes to operator new and the block-resize function) under
// AddressSanitizer and Valgrind, so that they see every block, or when the program says so
// before its first allocation (UsePools).
#pragma once

#include <cstddef>

namespace kestrel {

// The largest block the pools serve.
inline constexpr std::size_t kLargestPooled = 256;

// Turns the pools of this module on or off. Takes effect only before the module's first pooled
// allocation (gives false afterwards, and changes nothing): a block must go back where it came
// from. A program that counts or fails allocations of operator new turns them off.
bool UsePools(bool On) noexcept;
// Whether this module allocates from its pools; fixed from the first call on.
bool PoolsOn() noexcept;

// A block of at least Bytes (1 .. kLargestPooled), aligned to 16; null when no memory can be had.
void* PoolAllocate(std::size_t Bytes) noexcept;
// Releases a block PoolAllocate gave, in any module, on any thread.
void PoolRelease(void* Block) noexcept;
// The bytes a pooled block holds (its size class).
std::size_t PoolBlockBytes(const void* Block) noexcept;

// What this module's pools hold from the system.
struct PoolUse {
  std::size_t SlabBytes = 0;  // slabs in use by threads (blocks lent and their free neighbours)
  // Empty slabs kept for reuse, by the module and by each thread. The module keeps the pages
  // of 8 MiB of its own, and of as many as other threads have in use; the rest go back.
  std::size_t KeptBytes = 0;
};
PoolUse PoolUsage() noexcept;

// Gives the pages of the module's empty slabs, and of this thread's, back to the system (the
// slabs stay, to be faulted in again when next used): for a program done with scenes for a
// while, whose next allocations are not the pools'.
void PoolGiveBack() noexcept;

}  // namespace kestrel
