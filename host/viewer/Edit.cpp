// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/Edit.h"

#include <exception>
#include <vector>

#include "MemoryStream.h"
#include "host/base/HostError.h"
#include "host/base/Printable.h"
#include "host/viewer/Gui.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace kestrel {

// Detects a route edit by comparing the mover's stored bytes from before and after the modal
// dialog, and writes the scene only when they differ. EditNamedRoute loads the document and finds
// the slot, EditFileRoute checks that slot and the path, and EditRoute runs the dialog.
bool EditRoute(const TPlugin& Plugin, TSceneObj& Obj) {
  // Taken as a copy up front because a confirmed dialog replaces the mover; comparing pointers
  // would count an identical new path as a change.
  const std::vector<uint8_t> Before = SavedBytes(Obj.Mover.get());
  try {
    Plugin.MoverDialog(Obj.Mover);
  } catch (const std::exception& E) {
    // The one exception the export lets through: a mover of a class it does not know.
    throw HostError("the route dialog refuses the mover of \"" + ShownText(Obj.Name) + "\", a " +
                    (Obj.Mover ? Obj.Mover->ClassName() : "null mover") + " (" + E.what() + ")");
  }
  return SavedBytes(Obj.Mover.get()) != Before;
}

bool EditFileRoute(const TPlugin& Plugin, TDocument& Doc, int32_t Slot) {
  TSceneObj* Obj = ObjectAt(Doc, Slot);
  if (!Obj) throw HostError("slot " + std::to_string(Slot) + " holds no scene object");
  // Checked before the dialog opens, so no edit is made that has nowhere to go.
  if (Doc.Path.empty()) throw HostError("the scene has no file to be saved to");
  if (!EditRoute(Plugin, *Obj)) return false;
  SaveScene(Doc.Path, Doc.Root.get());
  return true;
}

TEditOutcome EditNamedRoute(const TPlugin& Plugin, const std::string& Path,
                            const std::string& Utf8Name) {
  TDocument Doc = LoadDocument(Path);
  const int32_t Slot = FindObject(Doc, Utf8Name);
  // Made after loading and lookup, so a bad file or name is reported even without a display.
  TGuiApp Gui;
  if (!EditFileRoute(Plugin, Doc, Slot)) return {};
  return {.Written = true, .Points = PathPoints(ObjectAt(Doc, Slot)->Mover.get()).size()};
}

}  // namespace kestrel
