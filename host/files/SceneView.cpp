// SPDX-License-Identifier: Apache-2.0
#include "host/files/SceneView.h"

#include "Stored.h"
#include "host/base/HostError.h"
#include "host/base/Plural.h"
#include "host/base/Printable.h"

namespace kestrel {

// The view's pointers are borrowed from File.Root, so File must outlive the view. A null Root or
// First fails the cast and ends in the same error as a wrong class, while a null Second only
// leaves Camera null.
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

namespace {

// The first match wins, and HeldOf tests its classes in this same order, so the two must change
// together or Kind will not match the fields filled in. Null is tested first because a failed cast
// would otherwise make it Other.
THeld::TKind KindOf(const TStoredObj* Obj) {
  using K = THeld::TKind;
  if (!Obj) return K::Null;
  if (dynamic_cast<const TScene*>(Obj)) return K::Scene;
  if (dynamic_cast<const TSceneObj*>(Obj)) return K::SceneObject;
  if (dynamic_cast<const TCamera*>(Obj)) return K::Camera;
  if (dynamic_cast<const TContainer*>(Obj)) return K::Container;
  if (dynamic_cast<const TArray*>(Obj)) return K::Array;
  return K::Other;
}

}  // namespace

THeld HeldOf(const TStoredObj* Obj) {
  THeld H;
  H.Kind = KindOf(Obj);
  if (!Obj) return H;
  H.Class = Obj->ClassName();
  if (const auto* S = dynamic_cast<const TScene*>(Obj)) {
    // Recurses even into a null part, which becomes a THeld of kind Null, so both pointers are set
    // for a loaded scene.
    H.First = std::make_unique<THeld>(HeldOf(S->First.get()));
    H.Second = std::make_unique<THeld>(HeldOf(S->Second.get()));
  } else if (const auto* O = dynamic_cast<const TSceneObj*>(Obj)) {
    H.Name = ShownText(O->Name);
  } else if (const auto* C = dynamic_cast<const TContainer*>(Obj)) {
    H.Count = C->Count;
  } else if (const auto* A = dynamic_cast<const TArray*>(Obj)) {
    H.Count = A->Count;
  }
  return H;
}

THeld::TKind KindOfClass(std::string_view Class) {
  const TStoredRec* Rec = FindStoredClass(Class);
  // The kind is found by casting, so a throwaway object is made. Without one the answer must be
  // Other, as KindOf would call a null pointer Null.
  const std::unique_ptr<TStoredObj> Made = Rec && Rec->Factory ? Rec->Factory() : nullptr;
  return Made ? KindOf(Made.get()) : THeld::TKind::Other;
}

std::string Describe(const THeld& H) {
  using K = THeld::TKind;
  // An unset part reads like a null frame, since a default THeld has kind Null.
  const auto Of = [](const std::unique_ptr<THeld>& Part) {
    return Part ? Describe(*Part) : Describe(THeld{});
  };
  switch (H.Kind) {
    case K::Null:
      return "nothing (a null frame)";
    case K::Scene: {
      std::string D = "a TScene";
      if (H.First && H.First->Kind == K::Container) {
        D += " of " + Counted(H.First->Count, "object", "objects");
      } else {
        D += " whose First is " + Of(H.First);
      }
      if (H.Second && H.Second->Kind == K::Camera) {
        // An absent Second is passed over in silence, though an absent First is named: a scene
        // with neither gives "a TScene whose First is nothing (a null frame)".
        D += " and a camera";
      } else if (H.Second && H.Second->Kind != K::Null) {
        D += " and " + Describe(*H.Second);
      }
      return D;
    }
    case K::SceneObject:
      return "a " + H.Class + " \"" + H.Name + "\"";
    case K::Container:
      return "a TContainer of " + Counted(H.Count, "object", "objects");
    case K::Array:
      return "a " + H.Class + " of " + Counted(H.Count, "item", "items");
    case K::Camera:
    case K::Other:
      break;
  }
  return "a " + H.Class;
}

std::string Describe(const TStoredObj* Obj) { return Describe(HeldOf(Obj)); }

}  // namespace kestrel
