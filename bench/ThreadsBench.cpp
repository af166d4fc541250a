// SPDX-License-Identifier: Apache-2.0
// Loads of the big scene (BigScene.h) on 1 to 8 threads at once (no more than the machine has
// cores), each thread reading a copy of its own from start to end and tearing the scene down
// again. Real time, so loads/s is the throughput of all threads together: compare it at N
// threads with N times its figure at one thread in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BigScene.h"
#include "Core.h"
#include "FrmPath.h"
#include "MemoryStream.h"
#include "Scene3D.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMostThreads = 8;

int MostThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostThreads);
}

// The scene written once, and a copy of it for every thread.
struct Copies {
  fs::path Dir;
  std::vector<std::string> Files;
  Copies() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    RegisterStoredClass(PathRec);
    LogErrorsToFile = false;
    Dir = fs::temp_directory_path() / ("kestrel-threads-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string First = (Dir / "big-0.k3d").string();
    if (!kestrel::bench::WriteBigScene(First)) throw std::runtime_error("cannot write " + First);
    Files.push_back(First);
    for (int T = 1; T < MostThreads(); ++T) {
      Files.push_back((Dir / ("big-" + std::to_string(T) + ".k3d")).string());
      fs::copy_file(First, Files.back());
    }
  }
  ~Copies() { fs::remove_all(Dir); }
};

const Copies& Scenes() {
  static const Copies C;
  return C;
}

void BM_LoadOnThreads(benchmark::State& State) {
  const std::string& Path = Scenes().Files[static_cast<std::size_t>(State.thread_index())];
  for (auto _ : State) {
    kestrel::UniqueFile In(std::fopen(Path.c_str(), "rb"));
    TStoreFile F{In.get()};
    std::unique_ptr<TStoredObj> Root = ReadObject(F);
    benchmark::DoNotOptimize(Root.get());
    if (!Root) State.SkipWithError("the scene did not load");
  }
  State.counters["loads/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoadOnThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->DenseThreadRange(1, MostThreads(), 1)
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
