// SPDX-License-Identifier: Apache-2.0
// The viewer's scrubbing: the scene at frame N reached back from a later frame (the latest
// checkpoint before N, or the start, put back, then the rounds of steps from there), beside its
// baseline, N rounds of steps alone (what playing on to frame N costs from frame 0). Both on
// the demo scene's two paths, made by the real libkestrel.so. Compare the medians of a case
// and its baseline at the same N. N = 249 has no checkpoint before it; 1499 starts from the
// one at 1250; 14999, ten minutes on, from the one at 14750. A first visit far on (no
// checkpoints yet) steps every frame from the start.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "BenchPlugin.h"
#include "MovingObjects.h"
#include "host/play/Document.h"
#include "host/play/Play.h"
#include "host/play/Timeline.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

using namespace kestrel;

// The demo scene (2 moving objects), or 400 moving objects (MovingObjects).
TDocument Scene(int64_t Objects) {
  return Objects <= 2 ? DemoDocument() : bench::MovingObjects(static_cast<int32_t>(Objects));
}

void BM_PlayOn(benchmark::State& State) {
  TDocument Doc = Scene(State.range(0));
  const std::vector<TMoved> Moved = MovedObjects(*Doc.View.Objects);
  for (auto _ : State) {
    for (int64_t I = 0; I < State.range(1); ++I) StepRound(Moved, TTimeline::kFrameStep);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * State.range(1));
}

void BM_ScrubBack(benchmark::State& State) {
  TDocument Doc = Scene(State.range(0));
  TTimeline Timeline;
  Timeline.Reset(Doc);
  const int64_t N = State.range(1);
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

// A frame never shown before, far on: from the start with no checkpoints, as right after a
// scene is opened (the checkpoints are dropped before each seek).
void BM_ScrubFirstVisit(benchmark::State& State) {
  TDocument Doc = Scene(State.range(0));
  TTimeline Timeline;
  Timeline.Reset(Doc);
  const int64_t N = State.range(1);
  for (auto _ : State) {
    State.PauseTiming();
    Timeline.SetStart({}, 0);  // back to the start, the checkpoints dropped
    State.ResumeTiming();
    Timeline.Seek(N);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * N);
}

// The same, once the viewer has prepared the timeline while idle (PrepareAhead to the end).
void BM_ScrubPrepared(benchmark::State& State) {
  TDocument Doc = Scene(State.range(0));
  TTimeline Timeline;
  Timeline.Reset(Doc);
  const int64_t N = State.range(1);
  while (Timeline.PrepareAhead(N + 1, TTimeline::kCheckpointEvery)) {
  }
  for (auto _ : State) {
    State.PauseTiming();
    Timeline.Seek(0);
    State.ResumeTiming();
    Timeline.Seek(N);
    benchmark::DoNotOptimize(Doc.View.Objects);
  }
  State.SetItemsProcessed(State.iterations() * N);
}

// One step of that preparation, as an idle tick of the viewer makes it: a checkpoint's frames
// on from the last one, and back to the frame shown.
void BM_PrepareStep(benchmark::State& State) {
  TDocument Doc = Scene(State.range(0));
  TTimeline Timeline;
  Timeline.Reset(Doc);
  for (auto _ : State) {
    State.PauseTiming();
    Timeline.SetStart({}, 0);
    State.ResumeTiming();
    Timeline.PrepareAhead(TTimeline::kCheckpointEvery, TTimeline::kCheckpointEvery);
  }
}

// About ten seconds, a minute and ten minutes of frames; the demo's 2 objects and 400.
BENCHMARK(BM_PlayOn)->ArgsProduct({{2}, {249, 1499}})->Args({400, 249});
BENCHMARK(BM_ScrubBack)
    ->ArgsProduct({{2}, {249, 1499, 14999}})
    ->Args({400, 249})
    ->Args({400, 14999})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubFirstVisit)->Args({2, 14999})->Args({400, 14999})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubPrepared)->Args({400, 14999})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareStep)->Args({400})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int Argc, char** Argv) {
  try {
    BenchPlugin();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "scrub_bench: %s\n", E.what());
    return 1;
  }
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
