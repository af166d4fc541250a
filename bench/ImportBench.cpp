// SPDX-License-Identifier: Apache-2.0
// Import of the big scene's glTF export (BigScene.h, written as .glb once per run): through the
// confined model reader as the host imports, beside the reading in this process that import
// did before the reader had a process of its own (Assimp, then the same scene made of the same
// graph). Compare the medians of the two.
//
// At 1, 2 and 4 times the big scene's cubes (the argument), import beside `assimp info` on the
// same .glb (Assimp's own command, Debian's assimp-utils) and beside Assimp's reading alone: the
// import should stay within 3 times `assimp info` at every size, and grow as it does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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
  O.Limits.Seconds = 600;
  O.Limits.MemoryBytes = std::size_t{8} << 30;  // four times the cubes read past the default
  return O;
}

struct Setup {
  fs::path Dir;
  std::string Model;
  TPlugin Plugin;
  explicit Setup(int Times = 1) {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    Plugin = OpenPlugin(FindPlugin(""));
    Dir = fs::temp_directory_path() /
          ("kestrel-import-bench-" + std::to_string(getpid()) + "-" + std::to_string(Times));
    fs::create_directories(Dir);
    const std::string Scene = (Dir / "big.k3d").string();
    if (!bench::WriteBigScene(Scene, Times)) throw std::runtime_error("cannot write " + Scene);
    Model = (Dir / "big.glb").string();
    const TSceneFile File = LoadScene(Scene);
    const TGltfFile G = ExportGltf(SceneOf(File), {.Binary = true});
    WriteFileWhole(Model, LinkRule::Follow, [&G](std::FILE* F) { return WriteGltf(G, F); });
  }
  ~Setup() { fs::remove_all(Dir); }
};

const Setup& Files(int Times = 1) {
  static std::map<int, std::unique_ptr<Setup>> S;
  auto& One = S[Times];
  if (!One) One = std::make_unique<Setup>(Times);
  return *One;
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

// The sizes: the cubes of the big scene once, twice and four times.
void Sizes(benchmark::internal::Benchmark* B) {
  B->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

void Size(benchmark::State& State, const Setup& S) {
  State.counters["glb_MB"] = static_cast<double>(fs::file_size(S.Model)) / 1e6;
}

void BM_ImportAtSize(benchmark::State& State) {
  const Setup& S = Files(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TImported R = ImportModel(S.Model, Options());
    benchmark::DoNotOptimize(R.Scene.get());
  }
  Size(State, S);
}
BENCHMARK(BM_ImportAtSize)->Apply(Sizes);

// The baseline: Assimp's own command reading the same file.
void BM_AssimpInfoAtSize(benchmark::State& State) {
  const Setup& S = Files(static_cast<int>(State.range(0)));
  if (std::system("command -v assimp >/dev/null 2>&1") != 0) {
    State.SkipWithError("assimp is not installed (Debian's assimp-utils)");
    return;
  }
  const std::string Command = "assimp info '" + S.Model + "' >/dev/null 2>&1";
  for (auto _ : State)
    if (std::system(Command.c_str()) != 0) State.SkipWithError("assimp info failed");
  Size(State, S);
}
BENCHMARK(BM_AssimpInfoAtSize)->Apply(Sizes);

// Assimp's reading alone, as the model reader reads.
void BM_AssimpReadAtSize(benchmark::State& State) {
  const Setup& S = Files(static_cast<int>(State.range(0)));
  const fs::path P = S.Model;
  for (auto _ : State) {
    const TReaderAnswer A =
        ReadModel(P.parent_path().string(), P.filename().string(), false, TImportCaps().Nodes);
    benchmark::DoNotOptimize(A.Model->Nodes.data());
  }
  Size(State, S);
}
BENCHMARK(BM_AssimpReadAtSize)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
