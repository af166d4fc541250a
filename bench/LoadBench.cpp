// SPDX-License-Identifier: Apache-2.0
// The bare load of the big scene (BigScene.h) and its teardown, each timed apart, beside one
// fread of the same bytes into a fresh block in the same run. Compare the medians: the load
// with the fread, the teardown with the load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BigScene.h"
#include "Core.h"
#include "FrmPath.h"
#include "MemoryStream.h"
#include "Scene3D.h"

namespace {

namespace fs = std::filesystem;

// The cases share one scene file, which the first call of Big() writes to a temporary directory
// and static destruction removes. Load() turns it into an object tree; the load and teardown cases
// both call it and stop the clock around the half they do not measure. The fread case moves the
// same Size bytes without building objects.
struct Scene {
  fs::path Dir;
  std::string File;
  std::size_t Size = 0;
  Scene() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    RegisterStoredClass(PathRec);
    LogErrorsToFile = false;
    // The process id keeps runs going on at the same time out of each other's directory, which the
    // destructor deletes whole.
    Dir = fs::temp_directory_path() / ("kestrel-load-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    File = (Dir / "big.k3d").string();
    if (!kestrel::bench::WriteBigScene(File)) throw std::runtime_error("cannot write " + File);
    Size = fs::file_size(File);
  }
  ~Scene() { fs::remove_all(Dir); }
};

const Scene& Big() {
  static const Scene S;
  return S;
}

// Opening the file is part of the timed load, as it is in the fread case.
std::unique_ptr<TStoredObj> Load() {
  kestrel::UniqueFile In(std::fopen(Big().File.c_str(), "rb"));
  TStoreFile F{In.get()};
  return ReadObject(F);
}

// Call after the loop, when iterations() is the full count: 10 passes over 2 MB report 20 MB.
void Bytes(benchmark::State& State) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(Big().Size));
}

void BM_BigSceneLoad(benchmark::State& State) {
  for (auto _ : State) {
    std::unique_ptr<TStoredObj> Root = Load();
    benchmark::DoNotOptimize(Root.get());
    State.PauseTiming();
    // Left to the end of the scope, the tree would be freed with the clock running again.
    Root.reset();
    State.ResumeTiming();
  }
  Bytes(State);
}

void BM_BigSceneTeardown(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TStoredObj> Root = Load();
    State.ResumeTiming();
    Root.reset();
  }
}

void BM_BigSceneFread(benchmark::State& State) {
  for (auto _ : State) {
    kestrel::UniqueFile In(std::fopen(Big().File.c_str(), "rb"));
    // malloc leaves the block unfilled, so no zeroing pass is added to the read.
    std::unique_ptr<char, decltype(&std::free)> Block(static_cast<char*>(std::malloc(Big().Size)),
                                                      &std::free);
    benchmark::DoNotOptimize(std::fread(Block.get(), 1, Big().Size, In.get()));
  }
  Bytes(State);
}

BENCHMARK(BM_BigSceneLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigSceneTeardown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigSceneFread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
