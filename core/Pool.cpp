// SPDX-License-Identifier: Apache-2.0
// The core's size-class pools (Pool.h).
#include "Pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ASAN 1
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KESTREL_VALGRIND_AWARE 1
#endif

namespace kestrel {
namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = kLargestPooled / kGrain;
// A slab is aligned to its size, so a block finds its slab's head by rounding its address down.
constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
// Slabs are mapped this many at a time. Empty ones are kept for reuse; beyond the module's
// first kWarmSlabs (8 MiB) their pages go back to the system at once. Those 8 MiB spare a
// program that loads scene after scene (a pipeline over small files, a host reopening one)
// the faults and the zeroing of the pages of each load: 100,000 small objects loaded a fifth
// faster. PoolGiveBack gives them back too, for a program done with scenes. Giving the others
// back lazily (MADV_FREE) would spare the next load its faults, but such pages stay resident
// until the kernel is short of memory, and what a program allocates after a teardown could not
// use them: exporting a scene peaked 14% higher. The faults are cheap instead: a batch of slabs
// is faulted in with one call. The slabs stay mapped: threads that unmap contend for the
// process's memory map.
//
// While other threads have slabs in use, as many emptied ones as they use are kept with their
// pages too. Each give-back then interrupts every CPU running one of the process's threads to
// flush its address cache, and threads that load and tear down scenes side by side did it
// hundreds of times a load: eight of them got through 0.7 times eight loads of one. The pools
// never hold more than the slabs once in use at once, and when the last thread that uses them
// empties its own, the pages go back as before.
constexpr std::size_t kSlabsPerMap = 16;
constexpr std::size_t kWarmSlabs = 128;
// A thread keeps fewer than kSpareSlabs empty slabs of its own and trades them with the module
// kBatchSlabs at a time: threads that load and tear down at once would otherwise queue for the
// module's lock at every slab, and give each slab's pages back with a call of its own.
constexpr std::size_t kBatchSlabs = 16;
constexpr std::size_t kSpareSlabs = 2 * kBatchSlabs;

struct Heap;

struct FreeBlock {
  FreeBlock* Next;
};

// The head of a slab, in its first bytes; the blocks of one size class follow it.
struct Slab {
  void (*Release)(void*) noexcept;  // the release of the module whose pool made the slab
  Heap* Owner;                      // the heap whose thread allocates from it
  FreeBlock* Free;                  // blocks freed on the owner's thread
  std::byte* Fresh;                 // the first block never lent
  std::byte* End;
  Slab* Prev;  // in the owner's list of slabs with free blocks, while Listed
  Slab* Next;  // ... or in the module's list of kept slabs
  uint32_t Used;
  uint16_t Class;
  bool Listed;
};
constexpr std::size_t kSlabHead = (sizeof(Slab) + kGrain - 1) / kGrain * kGrain;

// The slabs of one thread. Heaps live as long as the program: a block freed after its thread
// ended still names its heap, which the next thread to start takes over.
struct alignas(64) Heap {
  Slab* Current[kClasses] = {};            // the slab each class allocates from
  Slab* Partial[kClasses] = {};            // other slabs with free blocks
  Slab* Spare = nullptr;                   // empty slabs, linked by Next
  std::atomic<std::size_t> SpareCount{0};  // changed by the owner only; read for PoolUsage
  // Blocks freed by other threads, taken in by the owner when a slab runs dry.
  alignas(64) std::atomic<FreeBlock*> Remote{nullptr};
  std::atomic<bool> Abandoned{false};  // no thread owns it: it is changed under the lock
  std::atomic<std::size_t> Slabs{0};
  Heap* NextAbandoned = nullptr;
  Heap* NextOfAll = nullptr;
};

struct Module {
  // Recursive: releasing a slab under the lock (for a heap no thread owns) takes it again.
  std::recursive_mutex Lock;
  // Empty slabs kept for reuse, linked by Next: those whose pages are still resident (or were
  // never touched), and those whose pages went back to the system.
  Slab* Warm = nullptr;
  Slab* Cold = nullptr;
  std::size_t WarmCount = 0;
  std::size_t ColdCount = 0;
  Heap* Abandoned = nullptr;
  Heap* All = nullptr;
};

Module& Shared() {
  // Never destroyed: threads and other units' static objects free blocks until the very end.
  alignas(Module) static unsigned char Storage[sizeof(Module)];
  static Module* M = new (Storage) Module;
  return *M;
}

enum PoolMode : int { kUnset, kOn, kOff };
constinit std::atomic<int> Mode{kUnset};

bool Instrumented() noexcept {
#ifdef KESTREL_ASAN
  return true;
#else
#ifdef KESTREL_VALGRIND_AWARE
  if (RUNNING_ON_VALGRIND) return true;
#endif
  return false;
#endif
}

std::size_t ClassOf(std::size_t Bytes) { return (Bytes + kGrain - 1) / kGrain - 1; }
std::size_t BytesOf(std::size_t Class) { return (Class + 1) * kGrain; }

Slab* SlabOf(const void* Block) {
  return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(Block) & ~(kSlabBytes - 1));
}

void ReleaseHere(void* Block) noexcept;

void Count(std::atomic<std::size_t>& Counter, std::ptrdiff_t By) {
  Counter.store(Counter.load(std::memory_order_relaxed) + static_cast<std::size_t>(By),
                std::memory_order_relaxed);
}

void Push(Slab*& List, std::size_t& Count, Slab* S) {
  S->Next = List;
  List = S;
  ++Count;
}

Slab* Pop(Slab*& List, std::size_t& Count) {
  Slab* S = List;
  List = S->Next;
  --Count;
  return S;
}

// Maps kSlabsPerMap aligned slabs into the module's warm ones (their pages untouched: a small
// program faults in only those it uses); false when the system has no memory. Under the lock.
bool MapSlabs(Module& M) {
  const std::size_t Bytes = (kSlabsPerMap + 1) * kSlabBytes;
  void* P = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) return false;
  const auto At = reinterpret_cast<uintptr_t>(P);
  const uintptr_t First = (At + kSlabBytes - 1) & ~(kSlabBytes - 1);
  const uintptr_t Last = First + kSlabsPerMap * kSlabBytes;
  if (First > At) munmap(P, First - At);
  if (At + Bytes > Last) munmap(reinterpret_cast<void*>(Last), At + Bytes - Last);
  for (std::size_t I = 0; I < kSlabsPerMap; ++I)
    Push(M.Warm, M.WarmCount, reinterpret_cast<Slab*>(First + I * kSlabBytes));
  return true;
}

// Advises the system of the pages of N slabs, with one call for each run of adjacent slabs.
void AdviseRuns(Slab** Slabs, std::size_t N, int Advice) {
  std::sort(Slabs, Slabs + N);
  for (std::size_t I = 0; I < N;) {
    std::size_t Run = 1;
    while (I + Run < N && reinterpret_cast<uintptr_t>(Slabs[I + Run]) ==
                              reinterpret_cast<uintptr_t>(Slabs[I]) + Run * kSlabBytes)
      ++Run;
    (void)madvise(Slabs[I], Run * kSlabBytes, Advice);
    I += Run;
  }
}

// Moves a batch of the module's kept slabs (mapped when there are none), warm ones first, to
// H's spares. The pages of those that gave theirs back, as a teardown's do before the next
// load, are faulted in at one call for each run of slabs, not one fault for each page.
void FetchSpares(Heap& H) {
  Slab* Batch[kBatchSlabs];
  Slab* Cold[kBatchSlabs];
  std::size_t Taken = 0, Colds = 0;
  {
    Module& M = Shared();
    std::lock_guard Guard(M.Lock);
    for (; Taken < kBatchSlabs; ++Taken) {
      if (!M.Warm && !M.Cold && !MapSlabs(M)) break;
      if (M.Warm) {
        Batch[Taken] = Pop(M.Warm, M.WarmCount);
      } else {
        Batch[Taken] = Cold[Colds++] = Pop(M.Cold, M.ColdCount);
      }
    }
  }
  AdviseRuns(Cold, Colds, MADV_POPULATE_WRITE);
  for (std::size_t I = Taken; I-- > 0;) {
    Batch[I]->Next = H.Spare;
    H.Spare = Batch[I];
  }
  Count(H.SpareCount, static_cast<std::ptrdiff_t>(Taken));
}

// The slabs that the heaps other than H allocate from. Under the lock.
std::size_t InUseByOthers(const Module& M, const Heap& H) {
  std::size_t InUse = 0;
  for (const Heap* Other = M.All; Other; Other = Other->NextOfAll)
    if (Other != &H) InUse += Other->Slabs.load(std::memory_order_relaxed);
  return InUse;
}

// Hands up to N (at most kSpareSlabs) of H's spare slabs to the module, warm while the module
// has fewer than kWarmSlabs and the slabs in use by other threads. The others lose their
// pages first, and so do up to kSpareSlabs of the module's warm ones beyond that bound: once
// in the module's list, a slab may be taken and filled at once.
void ReturnSpares(Heap& H, std::size_t N) {
  Slab* Batch[2 * kSpareSlabs];
  std::size_t Taken = 0;
  for (; Taken < N && Taken < kSpareSlabs && H.Spare; ++Taken) {
    Batch[Taken] = H.Spare;
    H.Spare = H.Spare->Next;
  }
  Count(H.SpareCount, -static_cast<std::ptrdiff_t>(Taken));
  Module& M = Shared();
  std::size_t Warm = 0;
  {
    std::lock_guard Guard(M.Lock);
    const std::size_t Bound = kWarmSlabs + InUseByOthers(M, H);
    for (; Warm < Taken && M.WarmCount < Bound; ++Warm) Push(M.Warm, M.WarmCount, Batch[Warm]);
    while (M.WarmCount > Bound && Taken < 2 * kSpareSlabs)
      Batch[Taken++] = Pop(M.Warm, M.WarmCount);
  }
  if (Warm == Taken) return;
  AdviseRuns(Batch + Warm, Taken - Warm, MADV_DONTNEED);
  std::lock_guard Guard(M.Lock);
  for (std::size_t I = Warm; I < Taken; ++I) Push(M.Cold, M.ColdCount, Batch[I]);
}

void ReturnAllSpares(Heap& H) {
  while (H.Spare) ReturnSpares(H, kSpareSlabs);
}

Slab* TakeSlab(Heap& H, std::size_t Class) {
  if (!H.Spare) FetchSpares(H);
  Slab* S = H.Spare;
  if (!S) return nullptr;
  H.Spare = S->Next;
  Count(H.SpareCount, -1);
  const std::size_t Size = BytesOf(Class);
  S->Release = &ReleaseHere;
  S->Owner = &H;
  S->Free = nullptr;
  S->Fresh = reinterpret_cast<std::byte*>(S) + kSlabHead;
  S->End = S->Fresh + (kSlabBytes - kSlabHead) / Size * Size;
  S->Prev = S->Next = nullptr;
  S->Used = 0;
  S->Class = static_cast<uint16_t>(Class);
  S->Listed = false;
  Count(H.Slabs, 1);
  return S;
}

// An emptied slab among H's spares; a full set of spares goes to the module, a batch of them.
// Not inline: FreeLocal, which every release runs, would take on the frame of the batch.
[[gnu::noinline]] void GiveBack(Heap& H, Slab* S) {
  Count(H.Slabs, -1);
  S->Next = H.Spare;
  H.Spare = S;
  Count(H.SpareCount, 1);
  if (H.SpareCount.load(std::memory_order_relaxed) >= kSpareSlabs) ReturnSpares(H, kBatchSlabs);
}

void List(Heap& H, Slab* S) {
  S->Prev = nullptr;
  S->Next = H.Partial[S->Class];
  if (S->Next) S->Next->Prev = S;
  H.Partial[S->Class] = S;
  S->Listed = true;
}

void Unlist(Heap& H, Slab* S) {
  if (S->Prev) {
    S->Prev->Next = S->Next;
  } else {
    H.Partial[S->Class] = S->Next;
  }
  if (S->Next) S->Next->Prev = S->Prev;
  S->Prev = S->Next = nullptr;
  S->Listed = false;
}

// A block of H's back in its slab, on H's thread (or under the lock for a heap no thread owns).
void FreeLocal(Heap& H, Slab* S, void* Block) {
  auto* B = static_cast<FreeBlock*>(Block);
  B->Next = S->Free;
  S->Free = B;
  --S->Used;
  if (S == H.Current[S->Class]) return;
  if (S->Used == 0) {
    if (S->Listed) Unlist(H, S);
    GiveBack(H, S);
    return;
  }
  if (!S->Listed) List(H, S);
}

void TakeRemote(Heap& H) {
  // Sequentially consistent, as the push and the load of Abandoned after it in ReleaseHere: a
  // block pushed while its heap is being abandoned is either taken in here or seen there.
  FreeBlock* B = H.Remote.exchange(nullptr);
  while (B) {
    FreeBlock* Next = B->Next;
    FreeLocal(H, SlabOf(B), B);
    B = Next;
  }
}

void* TakeFrom(Slab* S) {
  if (FreeBlock* B = S->Free) {
    S->Free = B->Next;
    ++S->Used;
    return B;
  }
  if (S->Fresh < S->End) {
    void* B = S->Fresh;
    S->Fresh += BytesOf(S->Class);
    ++S->Used;
    return B;
  }
  return nullptr;
}

// Allocate when the current slab has no block left: apart, so that the common case costs no
// call and no frame for the batches of slabs this one moves.
[[gnu::noinline]] void* AllocateAfresh(Heap& H, std::size_t Class) {
  if (H.Remote.load(std::memory_order_relaxed)) {
    TakeRemote(H);
    if (Slab* S = H.Current[Class])
      if (void* B = TakeFrom(S)) return B;
  }
  // The current slab is full: its blocks find it again when they are freed.
  Slab* Next = H.Partial[Class];
  if (Next) {
    Unlist(H, Next);
  } else {
    Next = TakeSlab(H, Class);
    if (!Next) return nullptr;
  }
  H.Current[Class] = Next;
  return TakeFrom(Next);
}

void* Allocate(Heap& H, std::size_t Class) {
  if (Slab* S = H.Current[Class])
    if (void* B = TakeFrom(S)) return B;
  return AllocateAfresh(H, Class);
}

// Gives up the empty slabs a heap allocates from. Under the lock, for a heap no thread owns.
void DropEmptyCurrents(Heap& H) {
  for (Slab*& S : H.Current) {
    if (S && S->Used == 0) {
      GiveBack(H, S);
      S = nullptr;
    }
  }
}

// A heap no thread owns, or a new one; null when no memory can be had. Under the lock.
Heap* AdoptHeap(Module& M) {
  Heap* H = M.Abandoned;
  if (H) {
    M.Abandoned = H->NextAbandoned;
    H->Abandoned.store(false);
    return H;
  }
  H = new (std::nothrow) Heap;
  if (!H) return nullptr;
  H->NextOfAll = M.All;
  M.All = H;
  return H;
}

// Under the lock.
void AbandonHeap(Module& M, Heap& H) {
  H.Abandoned.store(true);
  TakeRemote(H);
  DropEmptyCurrents(H);
  ReturnAllSpares(H);
  H.NextAbandoned = M.Abandoned;
  M.Abandoned = &H;
}

thread_local constinit Heap* Mine = nullptr;
thread_local constinit bool Ended = false;

// Its destruction, when the thread ends, leaves the thread's heap to the next one.
struct HeapKeeper {
  bool Bound = false;
  ~HeapKeeper() {
    if (Mine) {
      Module& M = Shared();
      std::lock_guard Guard(M.Lock);
      AbandonHeap(M, *Mine);
    }
    Mine = nullptr;
    Ended = true;
  }
};
thread_local HeapKeeper Keeper;

// The calling thread's heap, taken at its first allocation; null once the thread is ending.
Heap* ThreadHeap() {
  if (Mine) return Mine;
  if (Ended) return nullptr;
  Module& M = Shared();
  Heap* H = nullptr;
  {
    std::lock_guard Guard(M.Lock);
    H = AdoptHeap(M);
  }
  if (!H) return nullptr;
  Keeper.Bound = true;  // makes the keeper, which ends with the thread
  Mine = H;
  TakeRemote(*H);
  return H;
}

void ReleaseHere(void* Block) noexcept {
  Slab* S = SlabOf(Block);
  Heap& Owner = *S->Owner;
  if (&Owner == Mine) {
    FreeLocal(Owner, S, Block);
    return;
  }
  auto* B = static_cast<FreeBlock*>(Block);
  B->Next = Owner.Remote.load(std::memory_order_relaxed);
  while (!Owner.Remote.compare_exchange_weak(B->Next, B)) {
  }
  // The owner may have ended since: then no thread would take the block in.
  if (Owner.Abandoned.load()) {
    std::lock_guard Guard(Shared().Lock);
    if (Owner.Abandoned.load()) {
      TakeRemote(Owner);
      DropEmptyCurrents(Owner);
      ReturnAllSpares(Owner);
    }
  }
}

}  // namespace

bool UsePools(bool On) noexcept {
  int Expected = kUnset;
  return Mode.compare_exchange_strong(Expected, On && !Instrumented() ? kOn : kOff);
}

bool PoolsOn() noexcept {
  int Now = Mode.load(std::memory_order_relaxed);
  if (Now == kUnset) {
    (void)UsePools(true);
    Now = Mode.load();
  }
  return Now == kOn;
}

void* PoolAllocate(std::size_t Bytes) noexcept {
  const std::size_t Class = ClassOf(Bytes < 1 ? 1 : Bytes);
  if (Heap* H = ThreadHeap()) return Allocate(*H, Class);
  // A thread that is ending: a heap of the module's for this one block, under the lock.
  Module& M = Shared();
  std::lock_guard Guard(M.Lock);
  Heap* H = AdoptHeap(M);
  if (!H) return nullptr;
  void* B = Allocate(*H, Class);
  AbandonHeap(M, *H);
  return B;
}

void PoolRelease(void* Block) noexcept {
  if (!Block) return;
  // A block of this module's pools, as nearly every one is, goes back without the call through
  // its slab.
  const auto Release = SlabOf(Block)->Release;
  if (Release == &ReleaseHere) {
    ReleaseHere(Block);
  } else {
    Release(Block);
  }
}

std::size_t PoolBlockBytes(const void* Block) noexcept { return BytesOf(SlabOf(Block)->Class); }

void PoolGiveBack() noexcept {
  if (Mine) ReturnAllSpares(*Mine);
  Module& M = Shared();
  for (;;) {
    Slab* Batch[kBatchSlabs];
    std::size_t Taken = 0;
    {
      std::lock_guard Guard(M.Lock);
      while (Taken < kBatchSlabs && M.Warm) Batch[Taken++] = Pop(M.Warm, M.WarmCount);
    }
    if (Taken == 0) return;
    AdviseRuns(Batch, Taken, MADV_DONTNEED);
    std::lock_guard Guard(M.Lock);
    for (std::size_t I = 0; I < Taken; ++I) Push(M.Cold, M.ColdCount, Batch[I]);
  }
}

PoolUse PoolUsage() noexcept {
  Module& M = Shared();
  std::lock_guard Guard(M.Lock);
  PoolUse Use;
  std::size_t Kept = M.WarmCount + M.ColdCount;
  for (const Heap* H = M.All; H; H = H->NextOfAll) {
    Use.SlabBytes += H->Slabs.load(std::memory_order_relaxed) * kSlabBytes;
    Kept += H->SpareCount.load(std::memory_order_relaxed);
  }
  Use.KeptBytes = Kept * kSlabBytes;
  return Use;
}

}  // namespace kestrel
