// The viewer's scrubbing: the scene at frame N reached back from a later frame (the latest
// checkpoint before N, or the start, put back, then the rounds of steps from there), beside its
// baseline, N rounds of steps alone (what playing on to frame N costs from frame 0). Both on
// the demo scene's two paths, made by the real libkestrel.so. Compare the medians of a case
// and its baseline at the same N. N = 249 has no checkpoint before it; 1499 starts from the
// one at 1250.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "host/play/Document.h"
#include "host/play/Play.h"
#include "host/play/Timeline.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

using namespace kestrel;

const TPlugin& Plugin() {
  static const TPlugin P = [] {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    return OpenPlugin(KESTREL_PLUGIN_SO);
  }();
  return P;
}

void BM_PlayOn(benchmark::State& State) {
  TDocument Doc = DemoDocument();
  const std::vector<TMoved> Moved = MovedObjects(*Doc.View.Objects);
  for (auto _ : State) {
    for (int64_t I = 0; I < State.range(0); ++I) StepRound(Moved, TTimeline::kFrameStep);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_ScrubBack(benchmark::State& State) {
  TDocument Doc = DemoDocument();
  TTimeline Timeline;
  Timeline.Reset(Doc);
  const int64_t N = State.range(0);
  Timeline.Seek(N);  // the checkpoints on the way are taken once
  for (auto _ : State) {
    State.PauseTiming();
    Timeline.Forward();  // one frame further on, so that the seek goes back
    State.ResumeTiming();
    Timeline.Seek(N);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * N);
}

// About ten seconds and a minute of frames.
BENCHMARK(BM_PlayOn)->Arg(249)->Arg(1499);
BENCHMARK(BM_ScrubBack)->Arg(249)->Arg(1499);

}  // namespace

int main(int Argc, char** Argv) {
  try {
    Plugin();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "scrub_bench: %s\n", E.what());
    return 1;
  }
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
