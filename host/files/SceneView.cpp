#include "host/files/SceneView.h"

#include "host/base/HostError.h"
#include "host/base/Printable.h"

namespace kestrel {

TSceneView SceneOf(const TSceneFile& File) {
  TSceneView V;
  V.Scene = dynamic_cast<TScene*>(File.Root.get());
  V.Objects = V.Scene ? dynamic_cast<TContainer*>(V.Scene->First.get()) : nullptr;
  if (!V.Objects) {
    throw HostError(ShownPath(File.Path) + ": not a scene: it holds " + Describe(File.Root.get()) +
                    ", where a TScene whose First is a TContainer was expected");
  }
  if (V.Scene->Second) {
    V.Camera = dynamic_cast<TCamera*>(V.Scene->Second.get());
    if (!V.Camera) {
      throw HostError(ShownPath(File.Path) + ": the scene's camera is " +
                      Describe(V.Scene->Second.get()) + ", not a TCamera");
    }
  }
  return V;
}

std::string Describe(const TStoredObj* Obj) {
  if (!Obj) return "nothing (a null frame)";
  const std::string Class = Obj->ClassName();
  if (const auto* S = dynamic_cast<const TScene*>(Obj)) {
    std::string D = "a TScene";
    if (const auto* C = dynamic_cast<const TContainer*>(S->First.get())) {
      D += " of " + std::to_string(C->Count) + (C->Count == 1 ? " object" : " objects");
    } else {
      D += " whose First is " + Describe(S->First.get());
    }
    if (dynamic_cast<const TCamera*>(S->Second.get())) {
      D += " and a camera";
    } else if (S->Second) {
      D += " and " + Describe(S->Second.get());
    }
    return D;
  }
  if (const auto* O = dynamic_cast<const TSceneObj*>(Obj))
    return "a " + Class + " \"" + ShownText(O->Name) + "\"";
  if (const auto* C = dynamic_cast<const TContainer*>(Obj))
    return "a TContainer of " + std::to_string(C->Count) + " objects";
  if (const auto* A = dynamic_cast<const TArray*>(Obj))
    return "a " + Class + " of " + std::to_string(A->Count) + " items";
  return "a " + Class;
}

}  // namespace kestrel
