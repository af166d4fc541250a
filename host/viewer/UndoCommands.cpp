// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/UndoCommands.h"

#include <utility>

namespace kestrel {

// Holds an object-state list and a frame for each side of a change; undo and redo pass one side to
// the callback, which does the work.
TStartCommand::TStartCommand(const QString& Text, std::vector<TSlotState> Before,
                             int64_t FrameBefore, std::vector<TSlotState> After, int64_t FrameAfter,
                             TApply Apply)
    : QUndoCommand(Text),
      Before_(std::move(Before)),
      After_(std::move(After)),
      FrameBefore_(FrameBefore),
      FrameAfter_(FrameAfter),
      Apply_(std::move(Apply)) {}

void TStartCommand::undo() { Apply_(Before_, FrameBefore_); }

// QUndoStack::push calls this at once, so pushing the command is what first applies After_.
void TStartCommand::redo() { Apply_(After_, FrameAfter_); }

}  // namespace kestrel
