// SPDX-License-Identifier: Apache-2.0
// Saving and loading big arrays and many small objects, each beside a raw FILE* transfer of
// the same bytes in the same run. Compare the medians of a case and its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Core.h"
#include "MemoryStream.h"

namespace {

constexpr int32_t kBigItems = 1000000;    // 12-byte items: 12 MB
constexpr int32_t kSmallArrays = 100000;  // objects in the container

const bool Registered = [] {
  RegisterCoreClasses();
  ShowErrorBox = false;
  LogErrorsToFile = false;
  return true;
}();

using File = kestrel::UniqueFile;

std::unique_ptr<TArray> BigArray() {
  auto A = std::make_unique<TArray>(12);
  A->SetCount(kBigItems);
  for (int32_t I = 0; I < kBigItems * 12; ++I) A->Data.get()[I] = static_cast<std::byte>(I * 7);
  return A;
}

std::unique_ptr<TContainer> ManySmallArrays() {
  auto C = std::make_unique<TContainer>();
  C->SetCount(kSmallArrays);
  for (int32_t I = 0; I < kSmallArrays; ++I) {
    auto A = std::make_unique<TArray>(4);
    A->Add(&I);
    A->Add(&I);
    C->Items[static_cast<std::size_t>(I)] = std::move(A);
  }
  return C;
}

// The bytes of Obj as WriteObject frames them, in a temporary file positioned at its start.
File Stored(const TStoredObj& Obj, long& Size) {
  File F(std::tmpfile());
  TStoreFile S{F.get()};
  WriteObject(S, &Obj);
  std::fflush(F.get());
  Size = std::ftell(F.get());
  std::rewind(F.get());
  return F;
}

void Save(benchmark::State& State, const TStoredObj& Obj, int64_t Objects) {
  File F(std::tmpfile());
  TStoreFile S{F.get()};
  for (auto _ : State) {
    std::rewind(F.get());
    WriteObject(S, &Obj);
    std::fflush(F.get());
  }
  State.counters["objects/s"] = benchmark::Counter(static_cast<double>(Objects),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void Load(benchmark::State& State, const TStoredObj& Obj, int64_t Objects) {
  long Size = 0;
  File F = Stored(Obj, Size);
  TStoreFile S{F.get()};
  for (auto _ : State) {
    std::rewind(F.get());
    auto Back = ReadObject(S);
    benchmark::DoNotOptimize(Back.get());
  }
  State.SetBytesProcessed(State.iterations() * Size);
  State.counters["objects/s"] = benchmark::Counter(static_cast<double>(Objects),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The baselines move the same bytes in one fwrite or fread. A load has to place the bytes in
// new memory, so the raw read does too.
void RawWrite(benchmark::State& State, const TStoredObj& Obj) {
  long Size = 0;
  File Src = Stored(Obj, Size);
  std::vector<char> Bytes(static_cast<std::size_t>(Size));
  if (std::fread(Bytes.data(), 1, Bytes.size(), Src.get()) != Bytes.size()) std::abort();
  File F(std::tmpfile());
  for (auto _ : State) {
    std::rewind(F.get());
    std::fwrite(Bytes.data(), 1, Bytes.size(), F.get());
    std::fflush(F.get());
  }
}

// The same bytes as RawWrite, but the frame's header and the items in two writes, as a stored
// form lies: the items then start at a file offset that is not page-congruent with their memory,
// which the kernel's page-cache copy handles several times slower on some machines.
void RawWriteFramed(benchmark::State& State, const TArray& A) {
  File F(std::tmpfile());
  long Header = 0;
  {
    TArray Empty(A.ItemSize);
    File H = Stored(Empty, Header);
  }
  const std::vector<char> Head(static_cast<std::size_t>(Header), 'h');
  for (auto _ : State) {
    std::rewind(F.get());
    std::fwrite(Head.data(), 1, Head.size(), F.get());
    std::fwrite(A.Data.get(), 1, static_cast<std::size_t>(A.Count) * A.ItemSize, F.get());
    std::fflush(F.get());
  }
}

void RawRead(benchmark::State& State, const TStoredObj& Obj) {
  long Size = 0;
  File F = Stored(Obj, Size);
  for (auto _ : State) {
    std::rewind(F.get());
    std::unique_ptr<char, decltype(&std::free)> Block(
        static_cast<char*>(std::malloc(static_cast<std::size_t>(Size))), &std::free);
    benchmark::DoNotOptimize(std::fread(Block.get(), 1, static_cast<std::size_t>(Size), F.get()));
  }
  State.SetBytesProcessed(State.iterations() * Size);
}

const TArray& Big() {
  static const auto A = BigArray();
  return *A;
}
const TContainer& Many() {
  static const auto C = ManySmallArrays();
  return *C;
}

void BM_BigArraySave(benchmark::State& S) { Save(S, Big(), 1); }
void BM_BigArraySaveRaw(benchmark::State& S) { RawWrite(S, Big()); }
void BM_BigArraySaveRawFramed(benchmark::State& S) { RawWriteFramed(S, Big()); }
void BM_BigArrayLoad(benchmark::State& S) { Load(S, Big(), 1); }
void BM_BigArrayLoadRaw(benchmark::State& S) { RawRead(S, Big()); }
void BM_ManyArraysSave(benchmark::State& S) { Save(S, Many(), kSmallArrays); }
void BM_ManyArraysSaveRaw(benchmark::State& S) { RawWrite(S, Many()); }
void BM_ManyArraysLoad(benchmark::State& S) { Load(S, Many(), kSmallArrays); }
void BM_ManyArraysLoadRaw(benchmark::State& S) { RawRead(S, Many()); }

BENCHMARK(BM_BigArraySave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigArraySaveRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigArraySaveRawFramed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigArrayLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigArrayLoadRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyArraysSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyArraysSaveRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyArraysLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyArraysLoadRaw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
