// SPDX-License-Identifier: Apache-2.0
// What the viewer's timeline spans and plays, without a display: the length that fits a scene,
// the range played and how playing goes round it, and where a path reaches its control points
// and puts its object frame by frame.
#pragma once

#include <cstdint>
#include <vector>

#include "Core.h"
#include "Vector3D.h"

namespace kestrel {

// Seconds of scene time in a frame of the timeline: 25 frames a second, as `play --dt 0.04`.
inline constexpr float kFrameStep = 0.04f;
inline constexpr int64_t kFramesPerSecond = 25;

// The frames played, First to Last, both included; First <= Last.
struct TPlayRange {
  int64_t First = 0;
  int64_t Last = 0;
  bool operator==(const TPlayRange&) const = default;
};

// Frames of one round of a path mover's loop: its points' travel times summed, in frames,
// rounded up. 0 for a mover that is no path and for a path without points or time; times that
// are not finite or not above 0 count as none. At most kMostFrames.
int64_t LoopFrames(const TStoredObj* Mover);
// The length that fits a scene whose movers are Movers: its longest loop, and one second when
// no mover has one.
int64_t SceneFrames(const std::vector<const TStoredObj*>& Movers);
inline constexpr int64_t kMostFrames = int64_t{1} << 30;

// The frame playing goes to from Frame in Direction (+1 on, -1 back) within Range. Past an end
// it goes round to the other end when Loop, and stays when not; from outside the range it goes
// to the end it plays from first (First going on, Last going back).
int64_t PlayedFrame(int64_t Frame, int Direction, TPlayRange Range, bool Loop);

// A path mover followed from where it stands (its Current, Next and Elapsed): the frames, 1 to
// Frames, at which it leaves for a new control point (frame 0 too when it stands at one, with
// nothing travelled), and the place it puts its object at frames 0 to Places, frame 0 being
// From. Stepped by the path's own code, so the frames are those the timeline shows. Empty for a
// mover that is no path or a path without points.
struct TPathFrames {
  std::vector<int64_t> Keys;
  std::vector<TVector3D> Places;
};
TPathFrames PathFrames(const TStoredObj* Mover, TVector3D From, int64_t Frames, int64_t Places);

// The key of Keys (ascending) before Frame, or after it; Frame itself when there is none.
int64_t KeyBefore(const std::vector<int64_t>& Keys, int64_t Frame);
int64_t KeyAfter(const std::vector<int64_t>& Keys, int64_t Frame);

}  // namespace kestrel
