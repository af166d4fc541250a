// SPDX-License-Identifier: Apache-2.0
// The viewer's frame in a real window on Mesa's software renderer (run it under a display, as
// tests/support/with-xvfb.sh gives one): one frame of the timeline stepped and the view drawn
// and finished, as playing does 25 times a second. With 400 moving objects (the goal: at most
// 40 ms a frame, 25 frames a second: items_per_second is frames a second), beside its
// baselines in the same run: the same scene drawn without a step, and the window with no
// scene at all (what Qt and the overlay cost alone).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <exception>
#include <memory>

#include "BenchPlugin.h"
#include "MovingObjects.h"
#include "host/viewer/Gui.h"
#include "host/viewer/SceneWidget.h"
#include "host/viewer/TimelineBar.h"
#include "host/viewer/ViewerWindow.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

using namespace kestrel;

// The viewer as a user sees it, the selected object's route drawn as well.
std::unique_ptr<TViewerWindow> Viewer(int32_t Objects) {
  TDocument Doc = Objects > 0 ? bench::MovingObjects(Objects) : TDocument();
  auto W = std::make_unique<TViewerWindow>(BenchPlugin(), std::move(Doc));
  W->resize(1000, 640);
  W->show();
  W->SetPlaying(false);
  if (Objects > 0) W->SelectSlot(0);
  while (!W->SceneView->isValid()) QApplication::processEvents();
  return W;
}

// Drawn now and waited for: the frame rendered and read back, a little more than the screen
// costs (the read of its pixels on top).
void Draw(TViewerWindow& W) { benchmark::DoNotOptimize(W.SceneView->grabFramebuffer()); }

void BM_PlayedFrame(benchmark::State& State) {
  const auto W = Viewer(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) {
    W->ForwardBtnClick();
    Draw(*W);
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_DrawnFrame(benchmark::State& State) {
  const auto W = Viewer(static_cast<int32_t>(State.range(0)));
  for (auto _ : State) Draw(*W);
  State.SetItemsProcessed(State.iterations());
}

BENCHMARK(BM_PlayedFrame)->Arg(400)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawnFrame)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int Argc, char** Argv) {
  try {
    BenchPlugin();
    const TGuiApp Gui;
    benchmark::Initialize(&Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "view_bench: %s\n", E.what());
    return 1;
  }
  return 0;
}
