// SPDX-License-Identifier: Apache-2.0
// Import of the big scene's glTF export (BigScene.h, written as .glb once per run): through the
// confined model reader as the host imports, beside the reading in this process that import
// did before the reader had a process of its own (Assimp, then the same scene made of the same
// graph). Compare the medians of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "BigScene.h"
#include "Core.h"
#include "Scene3D.h"
#include "host/files/FindPlugin.h"
#include "host/files/SceneView.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/assimp/ReadModel.h"
#include "host/formats/gltf/Export.h"
#include "sdk/OutputFiles.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;

// The scene's 5,001 paths come back as some 4 million keys, past the default cap: this .glb is
// 80 MB, eight times the largest model the defaults are made for.
TImportOptions Options() {
  TImportOptions O;
  O.Caps.Keys = O.Caps.Vertices = 100000000;
  O.Limits.Seconds = 120;
  return O;
}

struct Setup {
  fs::path Dir;
  std::string Model;
  TPlugin Plugin;
  Setup() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    Plugin = OpenPlugin(FindPlugin(""));
    Dir = fs::temp_directory_path() / ("kestrel-import-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string Scene = (Dir / "big.k3d").string();
    if (!bench::WriteBigScene(Scene)) throw std::runtime_error("cannot write " + Scene);
    Model = (Dir / "big.glb").string();
    const TSceneFile File = LoadScene(Scene);
    const TGltfFile G = ExportGltf(SceneOf(File), {.Binary = true});
    WriteFileWhole(Model, LinkRule::Follow, [&G](std::FILE* F) { return WriteGltf(G, F); });
  }
  ~Setup() { fs::remove_all(Dir); }
};

const Setup& Files() {
  static const Setup S;
  return S;
}

void BM_ImportInProcess(benchmark::State& State) {
  const Setup& S = Files();
  const fs::path P = S.Model;
  for (auto _ : State) {
    const TReaderAnswer A =
        ReadModel(P.parent_path().string(), P.filename().string(), false, TImportCaps().Nodes);
    TImported R = SceneOfModel(*A.Model, Options().Caps);
    benchmark::DoNotOptimize(R.Scene.get());
  }
}
BENCHMARK(BM_ImportInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportIsolated(benchmark::State& State) {
  const Setup& S = Files();
  for (auto _ : State) {
    TImported R = ImportModel(S.Model, Options());
    benchmark::DoNotOptimize(R.Scene.get());
  }
}
BENCHMARK(BM_ImportIsolated)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
