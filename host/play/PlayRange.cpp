#include "host/play/PlayRange.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "FrmPath.h"
#include "host/play/Route.h"

namespace kestrel {

int64_t LoopFrames(const TStoredObj* Mover) {
  double Seconds = 0;
  for (const TMarker& M : RoutePoints(Mover))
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
  const std::vector<TMarker> Points = RoutePoints(Mover);
  const std::optional<TPathState> State = PathState(Mover);
  if (Points.empty() || !State) return Out;
  // The host's copy of the path class steps exactly as the plug-in's: the same code.
  auto List = std::make_unique<TArray>(static_cast<int32_t>(sizeof(TMarker)));
  for (const TMarker& M : Points) List->Add(&M);
  TPath Path(std::move(List));
  Path.Current = State->Current;
  Path.Next = State->Next;
  Path.Elapsed = State->Elapsed;
  TSceneObj Target;
  Target.Position = From;
  if (State->Elapsed == 0) Out.Keys.push_back(0);
  Out.Places.push_back(From);
  const int64_t Last = std::max(Frames, Places);
  for (int64_t F = 1; F <= Last; ++F) {
    const int32_t Before = Path.Current;
    Path.Target = &Target;
    Path.Step(kFrameStep);
    if (F <= Frames && Path.Current != Before) Out.Keys.push_back(F);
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
