// SPDX-License-Identifier: Apache-2.0
// The path movers the Step and play benchmarks run on.
#pragma once

#include <cstdint>
#include <memory>

#include "FrmPath.h"

// A frame of a 60 Hz host: each path leaves a point every 60 or 120 frames.
inline constexpr float kBenchDt = 1.0f / 60;

// The path of object I of a benchmark scene: two points that differ in every field, a travel
// time of 1 and 2, and I's own place on the loop, so that not all paths stand at the same place.
inline std::unique_ptr<TPath> BenchPath(int64_t I) {
  auto List = std::make_unique<TArray>(100);
  List->SetCount(2);
  TMarker P0 = DefaultMarker, P1 = DefaultMarker;
  const float V = static_cast<float>(I % 1000) * 0.37f;
  P0.Position = {V, -V, 1};
  P1.Position = {V + 10, 2 * V, -3};
  P0.Center = {0.5f, V, 0};
  P1.Center = {-0.5f, 1, V};
  P1.Scale = {2, 0.5f, 3};
  P0.Rotation = {350, V, 0};
  P1.Rotation = {10, -V, 90};
  P1.Time = 2;
  List->SetItem(0, &P0);
  List->SetItem(1, &P1);
  auto Path = std::make_unique<TPath>(std::move(List));
  Path->Elapsed = static_cast<float>(I % 60) * kBenchDt;
  return Path;
}
