// The viewer's scrubbing: the scene at frame N reached back from a later frame (the timeline's
// start put back, then N rounds of steps), beside its baseline, N rounds of steps alone (what
// playing on to frame N costs from frame 0). Both on the demo scene's two paths, made by the
// real libkestrel.so. Compare the medians of a case and its baseline at the same N: the
// difference is the cost of putting the start back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "Document.h"
#include "HostPlugin.h"
#include "Play.h"
#include "SceneFile.h"
#include "Timeline.h"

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
  TDocument Doc = DemoDocument(*Plugin().PathRec);
  const std::vector<TMoved> Moved = MovedObjects(*Doc.View.Objects);
  for (auto _ : State) {
    for (int64_t I = 0; I < State.range(0); ++I) StepRound(Moved, TTimeline::kFrameStep);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_ScrubBack(benchmark::State& State) {
  TDocument Doc = DemoDocument(*Plugin().PathRec);
  TTimeline Timeline;
  Timeline.Reset(Doc);
  const int64_t N = State.range(0);
  for (auto _ : State) {
    State.PauseTiming();
    Timeline.Forward();  // one frame further on, so that the seek goes back
    State.ResumeTiming();
    Timeline.Seek(N);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * N);
}

// A second, ten seconds and a minute of frames.
BENCHMARK(BM_PlayOn)->Arg(25)->Arg(250)->Arg(1500);
BENCHMARK(BM_ScrubBack)->Arg(25)->Arg(250)->Arg(1500);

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
