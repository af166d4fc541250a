// SPDX-License-Identifier: Apache-2.0
// TShape::Draw of a 1,000,000-vertex grid with the OpenGL functions replaced by trivial
// out-of-line calls (TrivialGL.cpp), beside a loop that gathers the same indices and vectors
// from plain arrays and makes the same calls. Compare the medians of the two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "DrawGrid.h"

namespace kestrel::bench {
extern float TrivialVector[3];
extern uint64_t TrivialCalls;
}  // namespace kestrel::bench

namespace {

using namespace kestrel::bench;

struct Scene {
  TPlainGrid Plain = MakePlainGrid();
  std::unique_ptr<TShape> Shape = MakeGridShape(Plain);
};

Scene& TheScene() {
  static Scene S;
  return S;
}

// Two calls per corner, glBegin and glEnd per facet, 15 calls around them.
void Count(benchmark::State& State, uint64_t CallsBefore) {
  benchmark::DoNotOptimize(TrivialVector);
  const uint64_t Calls = (TrivialCalls - CallsBefore) / static_cast<uint64_t>(State.iterations());
  if (Calls != 2u * kGridFacets + 15) State.SkipWithError("the draw made other calls than planned");
  State.counters["vertices/s"] = benchmark::Counter(
      static_cast<double>(kGridCorners) * static_cast<double>(State.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_ShapeDraw(benchmark::State& State) {
  Scene& S = TheScene();
  const uint64_t Before = TrivialCalls;
  for (auto _ : State) S.Shape->Draw();
  Count(State, Before);
}

void BM_PlainLoop(benchmark::State& State) {
  Scene& S = TheScene();
  const uint64_t Before = TrivialCalls;
  for (auto _ : State) DrawPlain(S.Plain, *S.Shape);
  Count(State, Before);
}

BENCHMARK(BM_ShapeDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
