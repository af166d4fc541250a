// SPDX-License-Identifier: Apache-2.0
#include "LoadBound.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_SANITIZER_HOOKS 1
#endif
#endif

#ifdef KESTREL_SANITIZER_HOOKS
// From the sanitizers' allocator interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*,
                                                                        std::size_t),
                                                         void (*Free)(const volatile void*));
#endif

namespace kestrel::fuzz {
namespace {

struct State {
  bool Armed = false;
  std::FILE* File = nullptr;
  std::size_t Size = 0;
  int64_t Live = 0;
  int64_t Peak = 0;
};
State Watch;

// A buffer for the watched file: stdio would otherwise allocate one at the first read, inside
// the load, and asking the position from within that allocation would recurse.
char FileBuffer[BUFSIZ];

std::size_t UnreadBytes() {
  const off_t At = ftello(Watch.File);
  if (At < 0 || static_cast<std::size_t>(At) > Watch.Size) return 0;
  return Watch.Size - static_cast<std::size_t>(At);
}

// The blocks made during the bound, with the size asked for each: an open-addressing table
// with linear probing, emptied at once for each load by a new generation. Allocating nothing
// itself, it can sit under malloc. Past half full, further blocks go uncounted (a load of a
// million live blocks is far beyond any input the targets take).
class Blocks {
 public:
  void Clear() { ++Generation_, Used_ = 0; }
  void Add(const void* P, std::size_t Size) {
    if (Used_ * 2 >= kSlots) return;
    std::size_t I = Home(P);
    while (Taken(I)) I = Next(I);
    Slots_[I] = {P, Size, Generation_};
    ++Used_;
  }
  // The size of block P, which is forgotten; false for a block not made during the bound.
  bool Remove(const void* P, std::size_t& Size) {
    std::size_t I = Home(P);
    for (; Taken(I); I = Next(I)) {
      if (Slots_[I].P != P) continue;
      Size = Slots_[I].Size;
      // Backward shift: pull later entries of the run into the hole where their probe allows.
      for (std::size_t J = Next(I); Taken(J); J = Next(J)) {
        const std::size_t K = Home(Slots_[J].P);
        const bool Between = I <= J ? (I < K && K <= J) : (I < K || K <= J);
        if (!Between) {
          Slots_[I] = Slots_[J];
          I = J;
        }
      }
      Slots_[I].P = nullptr;
      --Used_;
      return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 20;
  struct Slot {
    const void* P;
    std::size_t Size;
    uint32_t Generation;
  };
  static std::size_t Home(const void* P) {
    auto X = reinterpret_cast<uintptr_t>(P);
    X ^= X >> 33;
    X *= 0xFF51AFD7ED558CCDull;
    X ^= X >> 33;
    return X & (kSlots - 1);
  }
  static std::size_t Next(std::size_t I) { return (I + 1) & (kSlots - 1); }
  bool Taken(std::size_t I) const {
    return Slots_[I].Generation == Generation_ && Slots_[I].P != nullptr;
  }

  Slot Slots_[kSlots] = {};
  uint32_t Generation_ = 1;
  std::size_t Used_ = 0;
};
Blocks Made;

#ifdef KESTREL_SANITIZER_HOOKS
void OnMalloc(const volatile void* P, std::size_t Size) {
  NoteAlloc(const_cast<const void*>(P), Size);
}
void OnFree(const volatile void* P) { NoteFree(const_cast<const void*>(P)); }
[[maybe_unused]] const int Installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif

}  // namespace

void NoteAlloc(const void* P, std::size_t Size) noexcept {
  if (!Watch.Armed || !P) return;
  Made.Add(P, Size);
  Watch.Live += static_cast<int64_t>(Size);
  Watch.Peak = std::max(Watch.Peak, Watch.Live);
  if (Size > kSlack) {
    const std::size_t Unread = UnreadBytes();
    if (Size - kSlack > 2 * Unread + 4 * (Watch.Size - Unread)) __builtin_trap();
  }
}

void NoteFree(const void* P) noexcept {
  std::size_t Size = 0;
  if (Watch.Armed && P && Made.Remove(P, Size)) Watch.Live -= static_cast<int64_t>(Size);
}

LoadBound::LoadBound(std::FILE* File, std::size_t Size) {
  std::setvbuf(File, FileBuffer, _IOFBF, sizeof FileBuffer);
  Made.Clear();
  Watch = State{true, File, Size, 0, 0};
}

LoadBound::~LoadBound() {
  Watch.Armed = false;
  static const bool Print = std::getenv("KESTREL_FUZZ_HEAP") != nullptr;
  if (Print)
    std::fprintf(stderr, "load of %zu bytes: peak heap %lld bytes\n", Watch.Size,
                 static_cast<long long>(Watch.Peak));
  if (static_cast<uint64_t>(Watch.Peak) > kPeakFactor * Watch.Size + kPeakConstant)
    __builtin_trap();
}

}  // namespace kestrel::fuzz
