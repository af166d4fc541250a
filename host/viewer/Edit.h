// SPDX-License-Identifier: Apache-2.0
// Editing a scene object's path in the plug-in's route dialog, from the viewer window or from
// the edit command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Scene3D.h"
#include "host/play/Document.h"
#include "sdk/Plugin.h"

namespace kestrel {

// Shows the plug-in's route dialog (MoverDialog, modal) on Obj's mover slot and gives whether
// the mover changed: its stored form after the dialog differs from the one before. A confirmed
// dialog leaves a new path in the slot (the old mover is gone, so nothing may hold on to it);
// a cancelled one leaves the slot as it was. Needs a QApplication on the calling thread
// (TGuiApp). Throws HostError, with the slot untouched, when the plug-in refuses the mover (one
// of another class than its path).
bool EditRoute(const TPlugin& Plugin, TSceneObj& Obj);

// EditRoute on the scene object in slot Slot of Doc; when the mover changed, writes Doc to
// Doc.Path (SaveScene: the file is replaced whole or not at all). Gives whether the file
// was written; a file that is not written keeps every byte. Throws HostError for a slot without
// a scene object, for Doc without a Path, for a refused mover and for a failed write.
bool EditFileRoute(const TPlugin& Plugin, TDocument& Doc, int32_t Slot);

// What became of the file of EditNamedRoute: written or not, and the points of the object's
// path once it is.
struct TEditOutcome {
  bool Written = false;
  std::size_t Points = 0;  // when Written
};

// The edit command's work: reads the scene file at Path, finds the object named Utf8Name in it
// (FindObject), makes the application for the dialog (TGuiApp) and runs EditFileRoute. Throws
// HostError, with the file untouched, for a file that cannot be read or is damaged, an unknown
// or ambiguous name, no display, a refused mover; and for a failed write, which also leaves the
// file untouched.
TEditOutcome EditNamedRoute(const TPlugin& Plugin, const std::string& Path,
                            const std::string& Utf8Name);

}  // namespace kestrel
