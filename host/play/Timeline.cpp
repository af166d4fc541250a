// SPDX-License-Identifier: Apache-2.0
#include "host/play/Timeline.h"

#include <algorithm>

namespace kestrel {

// Shows a scene at a chosen frame by replay: records of the moving objects are put back, then
// their movers are stepped on from there. Reset takes the start records, and Step adds checkpoints
// as frames pass. Seek and PrepareAhead go back to a record through RestoreAt when they need one.
// Reset must run first, since it sets the document that the stepping and restoring work on.
TSlotState Capture(const TSceneObj& Obj, int32_t Slot) {
  TSlotState S;
  S.Slot = Slot;
  S.Mover = Obj.Mover ? CloneObject(Obj.Mover.get()) : nullptr;
  S.Pose = {Obj.Position, Obj.Center, Obj.RotX, Obj.RotY, Obj.RotZ, std::nullopt};
  if (const auto* Shape = dynamic_cast<const TShape*>(&Obj)) S.Pose.Scale = Shape->Scale;
  return S;
}

TSlotState Copy(const TSlotState& State) {
  TSlotState S;
  S.Slot = State.Slot;
  S.Mover = State.Mover ? CloneObject(State.Mover.get()) : nullptr;
  S.Pose = State.Pose;
  return S;
}

// Clones the mover so that one record can be put back many times. The object's former mover is
// destroyed, which leaves any TMoved gathered earlier with a dangling pointer.
void Restore(const TSlotState& State, TSceneObj& Obj) {
  const TSlotState::TPose& P = State.Pose;
  Obj.Mover = State.Mover ? CloneObject(State.Mover.get()) : nullptr;
  Obj.Position = P.Position;
  Obj.Center = P.Center;
  Obj.RotX = P.RotX;
  Obj.RotY = P.RotY;
  Obj.RotZ = P.RotZ;
  if (auto* Shape = dynamic_cast<TShape*>(&Obj); Shape && P.Scale) Shape->Scale = *P.Scale;
}

void TTimeline::Reset(TDocument& Doc) {
  Doc_ = &Doc;
  Start_.clear();
  Checkpoints_.clear();
  Frame_ = 0;
  const int32_t Count = Doc.View.Objects ? Doc.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I) {
    const TSceneObj* Obj = ObjectAt(Doc, I);
    // Objects without a mover get no record, so no restore touches them.
    if (Obj && Obj->Mover) Start_.emplace(I, Capture(*Obj, I));
  }
}

std::vector<TSlotState> TTimeline::Now() const {
  std::vector<TSlotState> States;
  for (const auto& [Slot, State] : Start_)
    if (const TSceneObj* Obj = ObjectAt(*Doc_, Slot)) States.push_back(Capture(*Obj, Slot));
  return States;
}

void TTimeline::Step(const std::vector<TMoved>& Moved) {
  StepRound(Moved, kFrameStep);
  ++Frame_;
  // A replay over a frame already recorded skips the copying. Once the limit is reached, later
  // frames are replayed from the last checkpoint.
  if (Frame_ % kCheckpointEvery == 0 && Checkpoints_.size() < kMaxCheckpoints &&
      !Checkpoints_.contains(Frame_))
    Checkpoints_.emplace(Frame_, Now());
}

void TTimeline::Forward() {
  if (!Doc_ || !Doc_->View.Objects) {
    ++Frame_;
    return;
  }
  Step(MovedObjects(*Doc_->View.Objects));
}

void TTimeline::Seek(int64_t Frame) {
  Frame = std::max<int64_t>(Frame, 0);
  if (!Doc_) return;
  // Onward from where the scene stands is the same as from the start; back needs the latest
  // record at or before the frame, and so does a way on that passes one (it is nearer).
  const auto After = Checkpoints_.upper_bound(Frame);
  // With checkpoints at 250 and 500, seeking 600 from frame 100 restores 500 and steps 100 rounds;
  // seeking 240 gives 0, the start.
  const int64_t Latest = After != Checkpoints_.begin() ? std::prev(After)->first : 0;
  if (Frame < Frame_ || Latest > Frame_) RestoreAt(Latest);
  if (Frame == Frame_ || !Doc_->View.Objects) {
    Frame_ = Frame;
    return;
  }
  // Gathered only after RestoreAt, which replaces the movers these entries point to.
  const std::vector<TMoved> Moved = MovedObjects(*Doc_->View.Objects);
  while (Frame_ < Frame) Step(Moved);
}

void TTimeline::RestoreAt(int64_t At) {
  if (At == 0) {
    for (const auto& [Slot, State] : Start_)
      if (TSceneObj* Obj = ObjectAt(*Doc_, Slot)) Restore(State, *Obj);
  } else {
    for (const TSlotState& State : Checkpoints_.at(At))
      if (TSceneObj* Obj = ObjectAt(*Doc_, State.Slot)) Restore(State, *Obj);
  }
  Frame_ = At;
}

int64_t TTimeline::Prepared() const {
  return Checkpoints_.empty() ? 0 : Checkpoints_.rbegin()->first;
}

bool TTimeline::PrepareAhead(int64_t UpTo, int64_t Frames) {
  const int64_t From = Prepared();
  // From 500 with Frames 300, To is at most 800 and the checkpoint at 750 is taken; with Frames
  // 200 no multiple of 250 is reached, so the call gives false.
  const int64_t To = std::min(UpTo, From + Frames);
  // From is a checkpoint's frame (or 0): the next is kCheckpointEvery on.
  if (!Doc_ || !Doc_->View.Objects || To - From < kCheckpointEvery ||
      Checkpoints_.size() >= kMaxCheckpoints)
    return false;
  const int64_t Shown = Frame_;
  // A shown frame between From and To is itself a valid place to step on from, which saves rounds.
  if (Shown < From || Shown > To) RestoreAt(From);
  const std::vector<TMoved> Moved = MovedObjects(*Doc_->View.Objects);
  while (Frame_ < To) Step(Moved);
  Seek(Shown);
  return true;
}

std::vector<TSlotState> TTimeline::StartOf(const std::vector<int32_t>& Slots) const {
  std::vector<TSlotState> States;
  for (const int32_t Slot : Slots)
    if (const auto It = Start_.find(Slot); It != Start_.end()) States.push_back(Copy(It->second));
  return States;
}

std::vector<TSlotState> TTimeline::Start() const {
  std::vector<TSlotState> States;
  for (const auto& [Slot, State] : Start_) States.push_back(Copy(State));
  return States;
}

void TTimeline::SetStart(const std::vector<TSlotState>& States, int64_t Frame) {
  for (const TSlotState& S : States) Start_.insert_or_assign(S.Slot, Copy(S));
  // The checkpoints were stepped from the old start, so they must go before Seek could restore
  // one.
  Checkpoints_.clear();
  Frame_ = Frame + 1;  // from the start, whatever the frame was
  Seek(Frame);
}

}  // namespace kestrel
