// SPDX-License-Identifier: Apache-2.0
// The viewer's undoable changes of a scene. Every change of a path (the route dialog confirmed,
// a control point dragged in the view, every path sent back to its first point) is a change of
// the timeline's start: the command keeps the start's record of the objects it touches before
// and after, and the frame shown, and puts back one or the other.
#pragma once

#include <QUndoCommand>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/play/Timeline.h"

namespace kestrel {

class TStartCommand : public QUndoCommand {
 public:
  static constexpr int64_t kKeepFrame = -1;

  // Apply(States, Frame) makes States part of the timeline's start and shows Frame, or the
  // frame shown when Frame is kKeepFrame.
  using TApply = std::function<void(const std::vector<TSlotState>& States, int64_t Frame)>;

  TStartCommand(const QString& Text, std::vector<TSlotState> Before, int64_t FrameBefore,
                std::vector<TSlotState> After, int64_t FrameAfter, TApply Apply);

  void undo() override;
  void redo() override;

 private:
  std::vector<TSlotState> Before_, After_;
  int64_t FrameBefore_, FrameAfter_;
  TApply Apply_;
};

}  // namespace kestrel
