// SPDX-License-Identifier: Apache-2.0
// The host's load, play and save of a big scene (BigScene.h), each beside the bare calls a host
// needs at the least in the same run: one ReadObject, one Step per mover and round, one
// WriteObject. Compare the medians of a case and its baseline. Peak memory is measured on the
// programs themselves (host-vs-bare.sh), since one process cannot tell two cases' peaks apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BareSteps.h"
#include "BigScene.h"
#include "Core.h"
#include "Scene3D.h"
#include "host/files/FindPlugin.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"
#include "sdk/Plugin.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;

constexpr int kFrames = 10;

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The plug-in opened as the host opens it, and the big scene written once per run.
struct Setup {
  fs::path Dir;
  std::string Scene;
  Setup() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    OpenPlugin(FindPlugin(""));
    Dir = fs::temp_directory_path() / ("kestrel-host-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Scene = (Dir / "big.k3d").string();
    if (!bench::WriteBigScene(Scene)) throw std::runtime_error("cannot write " + Scene);
  }
  ~Setup() { fs::remove_all(Dir); }
};

const Setup& Files() {
  static const Setup S;
  return S;
}

std::unique_ptr<TStoredObj> BareLoad(const std::string& Path) {
  UniqueFile In(std::fopen(Path.c_str(), "rb"));
  TStoreFile F{In.get()};
  return ReadObject(F);
}

void BareSave(const std::string& Path, const TStoredObj* Root) {
  UniqueFile Out(std::fopen(Path.c_str(), "wb"));
  TStoreFile F{Out.get()};
  WriteObject(F, Root);
}

void Bytes(benchmark::State& State) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(fs::file_size(Files().Scene)));
}

void BM_LoadHost(benchmark::State& State) {
  for (auto _ : State) {
    TSceneFile File = LoadScene(Files().Scene);
    benchmark::DoNotOptimize(SceneOf(File).Objects);
  }
  Bytes(State);
}
void BM_LoadBare(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(BareLoad(Files().Scene));
  Bytes(State);
}

void BM_PlayHost(benchmark::State& State) {
  const TSceneFile File = LoadScene(Files().Scene);
  const std::vector<TMoved> Moved = MovedObjects(*SceneOf(File).Objects);
  for (auto _ : State)
    for (int K = 0; K < kFrames; ++K) StepRound(Moved, 0.1f);
}
void BM_PlayBare(benchmark::State& State) {
  const std::unique_ptr<TStoredObj> Root = BareLoad(Files().Scene);
  for (auto _ : State) bench::BareSteps(Root.get(), kFrames);
}

void BM_SaveHost(benchmark::State& State) {
  const TSceneFile File = LoadScene(Files().Scene);
  const std::string Out = (Files().Dir / "host-copy.k3d").string();
  for (auto _ : State) SaveScene(Out, File.Root.get());
  Bytes(State);
}
void BM_SaveBare(benchmark::State& State) {
  const std::unique_ptr<TStoredObj> Root = BareLoad(Files().Scene);
  const std::string Out = (Files().Dir / "bare-copy.k3d").string();
  for (auto _ : State) BareSave(Out, Root.get());
  Bytes(State);
}

BENCHMARK(BM_LoadHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
