// SPDX-License-Identifier: Apache-2.0
#include "host/play/PlayRange.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Scene3D.h"
#include "sdk/Path.h"

namespace kestrel {

int64_t LoopFrames(const TStoredObj* Mover) {
  double Seconds = 0;
  for (const TMarker& M : PathPoints(Mover))
    if (std::isfinite(M.Time) && M.Time > 0) Seconds += M.Time;
  // Whole frames a second: a time that is a whole number of frames (as held in a single) is
  // that many, and not one more for the rounding of kFrameStep.
  const double Frames = std::ceil(Seconds * kFramesPerSecond - 1e-6);
  return static_cast<int64_t>(std::min(Frames, static_cast<double>(kMostFrames)));
}

int64_t SceneFrames(const std::vector<const TStoredObj*>& Movers) {
  int64_t Longest = 0;
  for (const TStoredObj* M : Movers) Longest = std::max(Longest, LoopFrames(M));
  return Longest > 0 ? Longest : kFramesPerSecond;
}

int64_t PlayedFrame(int64_t Frame, int Direction, TPlayRange Range, bool Loop) {
  if (Direction > 0) {
    if (Frame < Range.First || Frame > Range.Last) return Range.First;
    if (Frame == Range.Last) return Loop ? Range.First : Frame;
    return Frame + 1;
  }
  if (Frame < Range.First || Frame > Range.Last) return Range.Last;
  if (Frame == Range.First) return Loop ? Range.Last : Frame;
  return Frame - 1;
}

TPathFrames PathFrames(const TStoredObj* Mover, TVector3D From, int64_t Frames, int64_t Places) {
  TPathFrames Out;
  const std::optional<TPathView> State = ReadPath(Mover);
  if (!State || State->Points.empty()) return Out;
  // A copy of the path steps, by the plug-in's own code: the frames are those that play.
  const std::unique_ptr<TStoredObj> Copy = CloneObject(Mover);
  auto* Path = dynamic_cast<TMover*>(Copy.get());
  if (!Path) return Out;
  TSceneObj Target;
  Target.Position = From;
  if (State->Elapsed == 0) Out.Keys.push_back(0);
  Out.Places.push_back(From);
  int32_t Current = State->Current;
  const int64_t Last = std::max(Frames, Places);
  for (int64_t F = 1; F <= Last; ++F) {
    Path->Target = &Target;
    Path->Step(kFrameStep);
    if (F <= Frames) {
      const std::optional<TPathView> Now = ReadPath(Path);
      if (Now && Now->Current != Current) Out.Keys.push_back(F);
      if (Now) Current = Now->Current;
    }
    if (F <= Places) Out.Places.push_back(Target.Position);
  }
  return Out;
}

int64_t KeyBefore(const std::vector<int64_t>& Keys, int64_t Frame) {
  const auto It = std::lower_bound(Keys.begin(), Keys.end(), Frame);
  return It == Keys.begin() ? Frame : *std::prev(It);
}

int64_t KeyAfter(const std::vector<int64_t>& Keys, int64_t Frame) {
  const auto It = std::upper_bound(Keys.begin(), Keys.end(), Frame);
  return It == Keys.end() ? Frame : *It;
}

}  // namespace kestrel
