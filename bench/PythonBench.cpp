// SPDX-License-Identifier: Apache-2.0
// The Python module's play and load beside the C++ they wrap, in one process and one run, each
// with json.load of `dump --json` of the same scene, the text a script read before the module:
//  - a frame of play on 100,000 movers: Scene.play(frames=1), the array included, beside a
//    bare C++ round of steps on the same movers, and beside one that also copies each
//    object's twelve numbers out as soon as it is stepped, the numbers play gives;
//  - the load of the big bench scene: kestrel.load beside the host's load and a bare
//    ReadObject;
//  - two Python threads loading the big scene at once beside one thread loading it twice.
// Compare the medians of each Python case with its C++ baseline from the same run.
//
// The interpreter is embedded: the module is imported from the build tree, as a script would
// import it, and opens its own copy of the plug-in (a plug-in's class record can be linked
// into one host's registry only, and this program is a host of its own).
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "BigScene.h"
#include "Core.h"
#include "MemoryStream.h"
#include "Scene3D.h"
#include "host/files/FindPlugin.h"
#include "host/files/Inspect.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace kestrel;

constexpr int64_t kMovers = 100000;

// N shapes, each on a two-point path of its own standing at its own place, written to Path.
void WriteMovers(const std::string& Path, int64_t N) {
  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(static_cast<int32_t>(N));
  for (int64_t I = 0; I < N; ++I) {
    auto Shape = std::make_unique<TShape>();
    Shape->Name = "mover " + std::to_string(I);
    Shape->Scale = {1, 1, 1};
    Shape->Mover = BenchPath(I);
    Objects->Items[static_cast<std::size_t>(I)] = std::move(Shape);
  }
  TScene Scene;
  Scene.First = std::move(Objects);
  SaveScene(Path, &Scene);
}

// The scene files, their dumps, the plug-in for this program and a copy for the module, and
// the interpreter with the module imported; made once per run.
struct Setup {
  fs::path Dir;
  std::string Big, Movers, BigJson, MoversJson;
  py::scoped_interpreter Interpreter;
  py::object Kestrel, Json, Threads;

  Setup() {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    const TPlugin& Plugin = OpenPlugin(FindPlugin(""));
    Dir = fs::temp_directory_path() / ("kestrel-python-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Big = (Dir / "big.k3d").string();
    Movers = (Dir / "movers.k3d").string();
    if (!bench::WriteBigScene(Big)) throw std::runtime_error("cannot write " + Big);
    WriteMovers(Movers, kMovers);
    BigJson = Dump(Plugin, Big);
    MoversJson = Dump(Plugin, Movers);
    const std::string ModulePlugin = (Dir / "libkestrel.so").string();
    fs::copy_file(Plugin.Path, ModulePlugin);

    py::module_::import("sys").attr("path").attr("insert")(0, KESTREL_PYTHON_DIR);
    Kestrel = py::module_::import("kestrel");
    Kestrel.attr("load_plugin")(ModulePlugin);
    Json = py::module_::import("json");
    py::dict Scope;
    py::exec(R"(
import threading

def load_in_threads(kestrel, paths):
    threads = [threading.Thread(target=kestrel.load, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
)",
             Scope);
    Threads = Scope["load_in_threads"];
  }
  ~Setup() { fs::remove_all(Dir); }

  std::string Dump(const TPlugin& Plugin, const std::string& Scene) {
    const std::string Out = Scene + ".json";
    std::ofstream File(Out, std::ios::binary);
    DumpFile(Plugin, Scene, DumpFormat::Json, File);
    if (!File.flush()) throw std::runtime_error("cannot write " + Out);
    return Out;
  }
};

Setup& S() {
  static Setup Once;
  return Once;
}

void JsonLoad(benchmark::State& State, const std::string& Path) {
  const py::object Open = py::module_::import("builtins").attr("open");
  for (auto _ : State) {
    py::object File = Open(Path, "rb");
    benchmark::DoNotOptimize(S().Json.attr("load")(File).ptr());
    File.attr("close")();
  }
}

// ---- a frame of play on 100,000 movers ------------------------------------------------------

void BM_PlayPython(benchmark::State& State) {
  const py::object Scene = S().Kestrel.attr("load")(S().Movers);
  const py::object Play = Scene.attr("play");
  for (auto _ : State) benchmark::DoNotOptimize(Play(1, kBenchDt).ptr());
  State.SetItemsProcessed(State.iterations() * kMovers);
}

// The movers as the host loads them, their objects stepped in play's order.
struct TLoaded {
  TSceneFile File = LoadScene(S().Movers);
  std::vector<TMoved> Moved = MovedObjects(*SceneOf(File).Objects);
};

void BM_PlayBare(benchmark::State& State) {
  const TLoaded L;
  for (auto _ : State) StepRound(L.Moved, kBenchDt);
  State.SetItemsProcessed(State.iterations() * kMovers);
}

void BM_PlayBareCopied(benchmark::State& State) {
  const TLoaded L;
  std::vector<float> Out(L.Moved.size() * 12);
  for (auto _ : State) {
    float* P = Out.data();
    for (const TMoved& M : L.Moved) {
      M.Mover->Target = M.Object;
      M.Mover->Step(kBenchDt);
      const auto& Shape = static_cast<const TShape&>(*M.Object);
      const float Pose[12] = {Shape.Position.X, Shape.Position.Y, Shape.Position.Z, Shape.Center.X,
                              Shape.Center.Y,   Shape.Center.Z,   Shape.Scale.X,    Shape.Scale.Y,
                              Shape.Scale.Z,    Shape.RotX,       Shape.RotY,       Shape.RotZ};
      std::copy(Pose, Pose + 12, P);
      P += 12;
    }
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * kMovers);
}

void BM_JsonLoadMoversDump(benchmark::State& State) { JsonLoad(State, S().MoversJson); }

// ---- the load of the big scene --------------------------------------------------------------

void Bytes(benchmark::State& State) {
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(fs::file_size(S().Big)));
}

void BM_LoadPython(benchmark::State& State) {
  const py::object Load = S().Kestrel.attr("load");
  for (auto _ : State) benchmark::DoNotOptimize(Load(S().Big).ptr());
  Bytes(State);
}

void BM_LoadHost(benchmark::State& State) {
  for (auto _ : State) {
    TSceneFile File = LoadScene(S().Big);
    benchmark::DoNotOptimize(SceneOf(File).Objects);
  }
  Bytes(State);
}

void BM_LoadBare(benchmark::State& State) {
  for (auto _ : State) {
    UniqueFile In(std::fopen(S().Big.c_str(), "rb"));
    TStoreFile F{In.get()};
    benchmark::DoNotOptimize(ReadObject(F));
  }
  Bytes(State);
}

void BM_JsonLoadBigDump(benchmark::State& State) { JsonLoad(State, S().BigJson); }

// ---- two loads at once ----------------------------------------------------------------------

void BM_LoadPythonTwiceOneThread(benchmark::State& State) {
  const py::object Load = S().Kestrel.attr("load");
  for (auto _ : State) {
    Load(S().Big);
    Load(S().Big);
  }
}

void BM_LoadPythonTwoThreads(benchmark::State& State) {
  py::list Paths;
  Paths.append(S().Big);
  Paths.append(S().Big);
  // The loads release the interpreter, and so does the join that waits for them.
  for (auto _ : State) S().Threads(S().Kestrel, Paths);
}

BENCHMARK(BM_PlayPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayBareCopied)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLoadMoversDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLoadBigDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPythonTwiceOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPythonTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
