// SPDX-License-Identifier: Apache-2.0
// The timeline's span and range without a display: how playing goes round a range, how long a
// loop is in frames, and where a path reaches its points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "FrmPath.h"
#include "host/play/PlayRange.h"

namespace {

using namespace kestrel;

class PlayRangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FindStoredClass("TArray")) {
      RegisterCoreClasses();
      RegisterSceneClasses();
    }
    // As a host does when it opens the plug-in, with its own copy of the path class.
    if (!FindStoredClass("TPath")) RegisterStoredClass(PathRec);
    AddStoredForm(PathForm());
  }
  // A path at its first point on points at X = 0, 1, 2, ... with these travel times.
  static std::unique_ptr<TPath> PathOf(const std::vector<float>& Times) {
    auto List = std::make_unique<TArray>(static_cast<int32_t>(sizeof(TMarker)));
    float X = 0;
    for (const float T : Times) {
      TMarker M = DefaultMarker;
      M.Position.X = X++;
      M.Time = T;
      List->Add(&M);
    }
    auto P = std::make_unique<TPath>(std::move(List));
    return P;
  }
};

TEST_F(PlayRangeTest, PlayingGoesRoundTheRangeOrStopsAtItsEnd) {
  struct Case {
    int64_t Frame;
    int Direction;
    bool Loop;
    int64_t To;
  };
  const TPlayRange R{10, 20};
  const Case Cases[] = {
      {10, 1, true, 11},  {19, 1, true, 20},  {20, 1, true, 10},  {20, 1, false, 20},
      {15, -1, true, 14}, {11, -1, true, 10}, {10, -1, true, 20}, {10, -1, false, 10},
      {3, 1, true, 10},   {3, 1, false, 10},  {25, 1, true, 10},  {25, -1, true, 20},
      {3, -1, false, 20},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Frame << " dir " << C.Direction << " loop " << C.Loop);
    EXPECT_EQ(PlayedFrame(C.Frame, C.Direction, R, C.Loop), C.To);
  }
  EXPECT_EQ(PlayedFrame(7, 1, {7, 7}, true), 7) << "a range of one frame holds still";
}

TEST_F(PlayRangeTest, ALoopIsItsTimesInWholeFrames) {
  struct Case {
    std::vector<float> Times;
    int64_t Frames;
  };
  const Case Cases[] = {
      {{1, 0.5f, 2.5f}, 100},    // 4 s exactly, not 101 for the rounding of 0.04
      {{0.1f}, 3},               // 2.5 frames: the third is reached
      {{1, 0, -3}, 25},          // no time, and a negative one, count as none
      {{1, std::nanf("")}, 25},  // nor does NaN
      {{}, 0},
      {{600}, 15000},  // ten minutes
  };
  for (const Case& C : Cases) {
    const auto P = PathOf(C.Times);
    EXPECT_EQ(LoopFrames(P.get()), C.Frames) << C.Times.size() << " points";
  }
  EXPECT_EQ(LoopFrames(nullptr), 0);
  const auto Short = PathOf({1}), Long = PathOf({2, 2});
  EXPECT_EQ(SceneFrames({Short.get(), Long.get(), nullptr}), 100) << "the longest loop";
  EXPECT_EQ(SceneFrames({}), 25) << "one second without loops";
}

TEST_F(PlayRangeTest, KeysAreWhereThePathLeavesForItsNextPoint) {
  const auto P = PathOf({1, 0.5f, 2.5f});
  const TPathFrames F = PathFrames(P.get(), {0, 0, 0}, 199, 100);
  // Nominal frames: 0, 25, 37.5, 100, 125, 137.5; summed in singles, each within a frame.
  const double Nominal[] = {0, 25, 37.5, 100, 125, 137.5};
  ASSERT_EQ(F.Keys.size(), std::size(Nominal));
  for (std::size_t I = 0; I < F.Keys.size(); ++I)
    EXPECT_LE(std::abs(static_cast<double>(F.Keys[I]) - Nominal[I]), 1.0) << I;
  ASSERT_EQ(F.Places.size(), 101u) << "frames 0 to 100";
  EXPECT_EQ(F.Places[0].X, 0);
  EXPECT_NEAR(F.Places[12].X, 0.48f, 1e-4) << "half way along the first segment, nearly";
  EXPECT_NEAR(F.Places[100].X, 0, 1e-4) << "round the loop";
  // Places are stepped by the path itself: a copy stepped alike stands at the same places.
  const auto Copy = PathOf({1, 0.5f, 2.5f});
  TSceneObj Target;
  for (int64_t I = 1; I <= 100; ++I) {
    Copy->Target = &Target;
    Copy->Step(kFrameStep);
    EXPECT_EQ(Target.Position.X, F.Places[static_cast<std::size_t>(I)].X) << I;
  }
  EXPECT_TRUE(PathFrames(nullptr, {}, 10, 10).Keys.empty());
}

TEST_F(PlayRangeTest, KeysBeforeAndAfterAFrame) {
  const std::vector<int64_t> Keys = {0, 25, 38, 100};
  struct Case {
    int64_t Frame, Before, After;
  };
  const Case Cases[] = {{0, 0, 25},     {1, 0, 25},      {25, 0, 38}, {30, 25, 38},
                        {100, 38, 100}, {150, 100, 150}, {-5, -5, 0}};
  for (const Case& C : Cases) {
    EXPECT_EQ(KeyBefore(Keys, C.Frame), C.Before) << C.Frame;
    EXPECT_EQ(KeyAfter(Keys, C.Frame), C.After) << C.Frame;
  }
  EXPECT_EQ(KeyAfter({}, 7), 7);
}

}  // namespace
