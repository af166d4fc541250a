// SPDX-License-Identifier: Apache-2.0
// The viewer's clock: the scene at a frame of its timeline, computed by stepping the movers from
// the timeline's start. No GUI here: the bar that shows and moves it is the viewer's
// (TTimelineBar).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "host/play/Document.h"
#include "host/play/Play.h"
#include "host/play/PlayRange.h"

namespace kestrel {

// What a mover writes into its object, with the mover itself: one object of the scene at one
// moment. The mover is a copy (CloneObject), owned; null when the object has none.
struct TSlotState {
  int32_t Slot = -1;
  std::unique_ptr<TStoredObj> Mover;
  // The fields a mover writes, copied as one.
  struct TPose {
    TVector3D Position{};
    TVector3D Center{};
    float RotX = 0, RotY = 0, RotZ = 0;
    std::optional<TVector3D> Scale;  // shapes only
  } Pose;
};
TSlotState Capture(const TSceneObj& Obj, int32_t Slot);
TSlotState Copy(const TSlotState& State);
// Puts Obj as State has it, its mover a new copy of State's.
void Restore(const TSlotState& State, TSceneObj& Obj);

// The timeline of a scene. Its start is a record of every object that has a mover, as the
// objects and their movers stood then; frame N is the start stepped N times by kFrameStep, one
// round of StepRound each, exactly as `kestrel-host play --dt 0.04` steps a file. Every way of
// reaching a frame (playing, stepping, scrubbing back or forth) gives the same scene, bit for
// bit, since a step depends on nothing but the state before it.
//
// Going back, or on past a checkpoint, restores the latest record at or before the frame
// sought and steps on from there:
// the start, or one of the checkpoints taken every kCheckpointEvery frames on the way (the
// scene as it stood at those frames, identical to the start stepped that far). A change of the
// start drops the checkpoints.
//
// The timeline borrows the document; the window keeps the two together.
class TTimeline {
 public:
  static constexpr float kFrameStep = kestrel::kFrameStep;  // 25 frames a second
  static constexpr int64_t kCheckpointEvery = 250;          // ten seconds
  static constexpr std::size_t kMaxCheckpoints = 4096;

  // The scene as it stands becomes the start, at frame 0.
  void Reset(TDocument& Doc);
  int64_t Frame() const { return Frame_; }
  double Time() const { return static_cast<double>(Frame_) * kFrameStep; }

  // One frame on: one round of steps from where the scene stands.
  void Forward();
  // The scene at Frame (0 or more), the start stepped Frame rounds: on from where it stands, or
  // on from the latest record at or before it when that is an earlier frame or a nearer one.
  void Seek(int64_t Frame);

  // The latest frame with a checkpoint, or 0.
  int64_t Prepared() const;
  // Takes checkpoints ahead of time, so that a first seek far on is as quick as a seek back:
  // steps on from the latest checkpoint by up to Frames frames (no further than UpTo), taking
  // those on the way, then shows again the frame shown before. Gives false, doing nothing, when
  // no new checkpoint would come of it (UpTo reached, or kMaxCheckpoints held).
  bool PrepareAhead(int64_t UpTo, int64_t Frames);

  // The start's record of the objects in Slots (those without one are left out), copied.
  std::vector<TSlotState> StartOf(const std::vector<int32_t>& Slots) const;
  std::vector<TSlotState> Start() const;
  // Replaces the start's record of each slot in States, then shows Frame.
  void SetStart(const std::vector<TSlotState>& States, int64_t Frame);

 private:
  void Step(const std::vector<TMoved>& Moved);
  // Puts back the record of frame At: the start for 0, else its checkpoint, which must exist.
  void RestoreAt(int64_t At);
  // The objects with a record in the start, as they stand now.
  std::vector<TSlotState> Now() const;

  TDocument* Doc_ = nullptr;
  std::map<int32_t, TSlotState> Start_;
  std::map<int64_t, std::vector<TSlotState>> Checkpoints_;  // by frame, above 0
  int64_t Frame_ = 0;
};

}  // namespace kestrel
