// SPDX-License-Identifier: Apache-2.0
// The core's size-class pools: blocks of every class, blocks freed on other threads and after
// their thread ended, memory given back when a big tree goes, and arrays whose items move in
// and out of the pools. Built under ThreadSanitizer with the threads' test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core.h"
#include "Pool.h"
#include "Scene3D.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define POOL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#elif __has_feature(thread_sanitizer)
#define POOL_TEST_TSAN 1
#endif
#endif
#ifdef POOL_TEST_ASAN
// Whether the sanitizer's allocator made the block (g++ ships no header that declares it).
extern "C" int __sanitizer_get_ownership(const volatile void* Block);
#endif

namespace {

using kestrel::PoolAllocate;
using kestrel::PoolBlockBytes;
using kestrel::PoolGiveBack;
using kestrel::PoolRelease;
using kestrel::PoolUsage;
using kestrel::PoolUse;

std::size_t SlabBytes() { return PoolUsage().SlabBytes; }

// The block of B bytes holds B bytes of its own: filled with Tag, no neighbour overwrites it.
TEST(Pool, EveryClassGivesAlignedBlocksThatDoNotOverlap) {
  for (const std::size_t Bytes : {1, 15, 16, 17, 31, 48, 100, 255, 256}) {
    SCOPED_TRACE(Bytes);
    std::vector<unsigned char*> Blocks;
    for (int I = 0; I < 5000; ++I) {
      auto* B = static_cast<unsigned char*>(PoolAllocate(Bytes));
      ASSERT_NE(B, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(B) % 16, 0u);
      EXPECT_GE(PoolBlockBytes(B), Bytes);
      EXPECT_LT(PoolBlockBytes(B), Bytes + 16);
      std::memset(B, I & 0xFF, Bytes);
      Blocks.push_back(B);
    }
    for (std::size_t I = 0; I < Blocks.size(); ++I) {
      for (std::size_t K = 0; K < Bytes; ++K)
        ASSERT_EQ(Blocks[I][K], static_cast<unsigned char>(I & 0xFF)) << "block " << I;
    }
    for (unsigned char* B : Blocks) PoolRelease(B);
  }
}

// AddressSanitizer checks only the blocks of its own allocator: an object and its items must
// come from there, not from a pool's slab.
TEST(Pool, OffUnderAddressSanitizer) {
#ifdef POOL_TEST_ASAN
  EXPECT_FALSE(kestrel::PoolsOn());
  auto Items = std::make_unique<TIntArray>();
  const int32_t Item = 7;
  Items->Add(&Item);
  EXPECT_TRUE(__sanitizer_get_ownership(Items.get())) << "the object is not the sanitizer's";
  EXPECT_TRUE(__sanitizer_get_ownership(Items->Data.get())) << "the items are not the sanitizer's";
#else
  EXPECT_TRUE(kestrel::PoolsOn());
#endif
}

TEST(Pool, AFreedBlockIsLentAgain) {
  void* First = PoolAllocate(32);
  PoolRelease(First);
  void* Again = PoolAllocate(32);
  EXPECT_EQ(Again, First);
  PoolRelease(Again);
}

// The process's resident memory, by the kernel's count (what a peak of memory is measured in).
std::size_t HeldBytes() {
  std::FILE* F = std::fopen("/proc/self/smaps_rollup", "r");
  if (!F) return 0;
  std::size_t Resident = 0;
  char Line[256];
  while (std::fgets(Line, sizeof Line, F)) {
    unsigned long Kb = 0;
    if (std::sscanf(Line, "Rss: %lu kB", &Kb) == 1) Resident = Kb << 10;
  }
  std::fclose(F);
  return Resident;
}

TEST(Pool, FreeingEverythingGivesTheMemoryBackAndTheNextRoundReusesIt) {
  constexpr int kBlocks = 1000000;
  std::vector<void*> Blocks(kBlocks);
  std::memset(Blocks.data(), 0, Blocks.size() * sizeof(void*));  // held before the count
  const std::size_t Before = SlabBytes();
  [[maybe_unused]] const std::size_t HeldBefore = HeldBytes();
  std::size_t Mapped = 0;
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (std::size_t I = 0; I < Blocks.size(); ++I) Blocks[I] = PoolAllocate(16 + 16 * (I % 4));
    EXPECT_GT(SlabBytes(), Before + (32u << 20));
    for (void* B : Blocks) PoolRelease(B);
    // The slabs that hold nothing leave the thread; the system has their pages again, all but
    // the 8 MiB the module keeps for the next load and the thread's few.
    EXPECT_LE(SlabBytes(), Before + (256u << 10));
#ifndef POOL_TEST_TSAN  // its shadow of the slabs' pages stays resident
    EXPECT_LT(HeldBytes(), HeldBefore + (12u << 20));
#endif
    // The second round takes the same slabs again: the pools do not grow.
    const PoolUse Use = PoolUsage();
    if (Round == 0) Mapped = Use.SlabBytes + Use.KeptBytes;
    EXPECT_EQ(Use.SlabBytes + Use.KeptBytes, Mapped);
  }
}

// What the pools keep for the next load goes back when the program is done with scenes.
TEST(Pool, GiveBackReturnsThePagesKeptForTheNextLoad) {
  std::vector<void*> Blocks(300000);  // some 220 slabs
  for (void*& B : Blocks) B = PoolAllocate(48);
  for (void* B : Blocks) PoolRelease(B);
  [[maybe_unused]] const std::size_t Kept = HeldBytes();
  const PoolUse Before = PoolUsage();
  PoolGiveBack();
#ifndef POOL_TEST_TSAN  // its shadow of the slabs' pages stays resident
  EXPECT_LE(HeldBytes() + (6u << 20), Kept) << "most of the 8 MiB kept went back";
#endif
  const PoolUse After = PoolUsage();
  EXPECT_EQ(After.SlabBytes + After.KeptBytes, Before.SlabBytes + Before.KeptBytes)
      << "the slabs stay, for the next load";
}

// Slabs emptied while another thread has some in use keep their pages for the next load; once
// that thread empties its own too, the pages of both go back.
TEST(Pool, SlabsKeptForAnotherThreadsUseGoBackWhenItEmptiesItsOwn) {
  std::vector<void*> Theirs(300000), Mine(1000000);
  const auto Make = [](std::vector<void*>& Blocks, std::size_t Bytes) {
    for (void*& B : Blocks) B = PoolAllocate(Bytes);
  };
  const auto Free = [](const std::vector<void*>& Blocks) {
    for (void* B : Blocks) PoolRelease(B);
  };
  // Each thread alone first: the few slabs the pools keep anyway, and the other thread's stack,
  // are held before the count.
  Make(Mine, 48);
  Free(Mine);
  std::thread([&] {
    Make(Theirs, 64);
    Free(Theirs);
  }).join();
  [[maybe_unused]] const std::size_t HeldBefore = HeldBytes();
  std::latch Made(1), Freed(1);
  std::thread Other([&] {
    Make(Theirs, 64);
    Made.count_down();
    Freed.wait();
    Free(Theirs);
  });
  Made.wait();
  Make(Mine, 48);
  Free(Mine);
  Freed.count_down();
  Other.join();
#ifndef POOL_TEST_TSAN  // its shadow of the slabs' pages stays resident
  EXPECT_LT(HeldBytes(), HeldBefore + (8u << 20)) << "the slabs kept for the other thread stay";
#endif
}

TEST(Pool, BlocksFreedOnAnotherThreadComeBackToTheirOwn) {
  std::vector<void*> Blocks;
  std::size_t Before = 0, Lent = 0, After = 0;
  std::thread Owner([&] {
    Before = SlabBytes();
    for (int I = 0; I < 200000; ++I) Blocks.push_back(PoolAllocate(48));
    Lent = SlabBytes();
    std::thread Other([&] {
      for (void* B : Blocks) PoolRelease(B);
    });
    Other.join();
    // The owner takes them in when it next needs a slab, and reuses their slabs.
    std::vector<void*> Again;
    for (int I = 0; I < 200000; ++I) Again.push_back(PoolAllocate(48));
    After = SlabBytes();
    for (void* B : Again) PoolRelease(B);
  });
  Owner.join();
  EXPECT_GT(Lent, Before + (8u << 20));
  EXPECT_LE(After, Lent + (256u << 10)) << "the freed blocks were not lent again";
}

TEST(Pool, BlocksOfAThreadThatEndedAreFreedAndTheirSlabsGiven) {
  const std::size_t Before = SlabBytes();
  std::vector<void*> Blocks;
  std::thread Maker([&] {
    for (int I = 0; I < 300000; ++I) Blocks.push_back(PoolAllocate(64));
  });
  Maker.join();
  EXPECT_GT(SlabBytes(), Before + (16u << 20));
  for (void* B : Blocks) PoolRelease(B);
  EXPECT_LE(SlabBytes(), Before + (256u << 10));
}

// A thread keeps only a few of the slabs it empties: the rest serve another thread's blocks.
TEST(Pool, SlabsEmptiedOnOneThreadServeAnother) {
  constexpr int kBlocks = 300000;  // about 300 slabs
  std::vector<void*> Blocks(kBlocks);
  for (void*& B : Blocks) B = PoolAllocate(64);
  for (void* B : Blocks) PoolRelease(B);
  const PoolUse Emptied = PoolUsage();
  std::size_t Mapped = 0;
  std::thread Other([&] {
    for (void*& B : Blocks) B = PoolAllocate(64);
    const PoolUse Use = PoolUsage();
    Mapped = Use.SlabBytes + Use.KeptBytes;
    for (void* B : Blocks) PoolRelease(B);
  });
  Other.join();
  EXPECT_LE(Mapped, Emptied.SlabBytes + Emptied.KeptBytes + (3u << 20))
      << "the first thread's emptied slabs stayed its own";
}

// Many threads making and freeing at once, each with blocks of its own and some of another's.
TEST(Pool, ThreadsAllocateAndFreeAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kBlocks = 50000;
  std::vector<std::vector<void*>> Made(kThreads);
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < kBlocks; ++I) {
        auto* B = static_cast<int*>(PoolAllocate(16 + 16 * static_cast<std::size_t>(I % 8)));
        *B = T * kBlocks + I;
        Made[static_cast<std::size_t>(T)].push_back(B);
        if (I % 3 == 0) {
          PoolRelease(Made[static_cast<std::size_t>(T)].back());
          Made[static_cast<std::size_t>(T)].pop_back();
        }
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  std::set<int> Seen;
  for (const auto& List : Made)
    for (void* B : List) Seen.insert(*static_cast<int*>(B));
  EXPECT_EQ(Seen.size(), static_cast<std::size_t>(kThreads) * (kBlocks - (kBlocks + 2) / 3))
      << "blocks lent twice";
  // Each thread frees the blocks of the one beside it.
  const std::size_t Before = SlabBytes();
  Threads.clear();
  for (int T = 0; T < kThreads; ++T) {
    Threads.emplace_back([&, T] {
      for (void* B : Made[static_cast<std::size_t>((T + 1) % kThreads)]) PoolRelease(B);
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_LT(SlabBytes(), Before) << "the slabs of the freed blocks stay";
}

// A big tree of stored objects, loaded twice: its memory goes back each time it is destroyed.
TEST(Pool, ATornDownTreeGivesItsMemoryBack) {
  const std::size_t Before = SlabBytes();
  for (int Round = 0; Round < 2; ++Round) {
    auto Facets = std::make_unique<TContainer>();
    Facets->SetCount(200000);
    for (int32_t I = 0; I < Facets->Count; ++I) {
      auto Facet = std::make_unique<TFacet>();
      Facet->Indices = std::make_unique<TIntArray>();
      for (int32_t K = 0; K < 4; ++K) Facet->Indices->Add(&K);
      Facets->Items[static_cast<std::size_t>(I)] = std::move(Facet);
    }
    if (kestrel::PoolsOn()) {
      EXPECT_GT(SlabBytes(), Before + (8u << 20));
    }
    Facets.reset();
    EXPECT_LE(SlabBytes(), Before + (256u << 10)) << "round " << Round;
  }
}

// Items keep their bytes when the block grows out of the pools' largest class and back.
TEST(Pool, AnArrayKeepsItsItemsAcrossTheLargestPooledBlock) {
  TIntArray A;
  for (int32_t I = 0; I < 200; ++I) A.Add(&I);
  A.SetCapacity(A.Count);
  for (int32_t I = 0; I < 10; ++I) A.Delete(0);
  A.SetCapacity(A.Count);
  ASSERT_EQ(A.Count, 190);
  for (int32_t I = 0; I < A.Count; ++I) {
    int32_t V = -1;
    A.GetItem(I, &V);
    ASSERT_EQ(V, I + 10);
  }
  A.SetCount(20);
  A.SetCapacity(20);
  for (int32_t I = 0; I < 20; ++I) {
    int32_t V = -1;
    A.GetItem(I, &V);
    ASSERT_EQ(V, I + 10);
  }
}

}  // namespace
