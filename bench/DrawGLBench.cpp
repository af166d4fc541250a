// SPDX-License-Identifier: Apache-2.0
// TShape::Draw of a 1,000,000-vertex grid on Mesa's software renderer, in a headless EGL
// context, beside a minimal glBegin / glNormal3fv / glVertex3fv loop over the same data. Each
// iteration ends with glFinish, so the time is what a host waits for. Compare the medians.
#include <benchmark/benchmark.h>

#include <memory>

#include "DrawGrid.h"
#include "EglContext.h"

namespace {

using namespace kestrel::bench;

constexpr int kPixels = 128;

struct Scene {
  kestrel::test::TEglContext Context{kPixels, kPixels};
  TPlainGrid Plain = MakePlainGrid();
  std::unique_ptr<TShape> Shape = MakeGridShape(Plain);

  Scene() {
    if (!Context.Ok()) return;
    // The grid fills the view; no lighting, depth test or culling.
    glViewport(0, 0, kPixels, kPixels);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.1, 1.1, -1.1, 1.1, -2, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 1, 1);
  }
};

Scene& TheScene() {
  static Scene S;
  return S;
}

// The least a program can do to draw the same polygons in immediate mode.
void DrawMinimal(const TPlainGrid& G) {
  const int32_t* Index = G.Indices.data();
  for (std::size_t F = 0; F < G.Flat.size(); ++F, Index += 4) {
    glBegin(GL_POLYGON);
    for (int K = 0; K < 4; ++K) {
      const auto I = static_cast<std::size_t>(Index[K]);
      glNormal3fv(G.Flat[F] ? &G.FacetNormals[F].X : &G.Normals[I].X);
      glVertex3fv(&G.Vertices[I].X);
    }
    glEnd();
  }
}

template <class Draw>
void Run(benchmark::State& State, Draw DrawOnce) {
  Scene& S = TheScene();
  if (!S.Context.Ok()) {
    State.SkipWithError(S.Context.Error().c_str());
    return;
  }
  for (auto _ : State) {
    glClear(GL_COLOR_BUFFER_BIT);
    DrawOnce(S);
    glFinish();
  }
  if (glGetError() != GL_NO_ERROR) State.SkipWithError("OpenGL reported an error");
  State.counters["vertices/s"] = benchmark::Counter(
      static_cast<double>(kGridCorners) * static_cast<double>(State.iterations()),
      benchmark::Counter::kIsRate);
  State.SetLabel(S.Context.Renderer());
}

void BM_ShapeDrawGL(benchmark::State& State) {
  Run(State, [](Scene& S) { S.Shape->Draw(); });
}

void BM_MinimalLoopGL(benchmark::State& State) {
  Run(State, [](Scene& S) { DrawMinimal(S.Plain); });
}

// A draw takes a third of a second: two seconds a repetition give each median several draws.
BENCHMARK(BM_ShapeDrawGL)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_MinimalLoopGL)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
