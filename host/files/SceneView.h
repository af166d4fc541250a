// SPDX-License-Identifier: Apache-2.0
// The host's reading of a scene file (sdk/SceneFile.h): the scene it holds, checked, and what a
// stored object is, in words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Core.h"
#include "Scene3D.h"
#include "sdk/SceneFile.h"

namespace kestrel {

// The scene of a file, checked: Root must be a TScene whose First is a TContainer; Second may
// be a TCamera or null. Throws HostError saying what the file holds instead.
struct TSceneView {
  TScene* Scene = nullptr;
  TContainer* Objects = nullptr;
  TCamera* Camera = nullptr;  // null when the scene has none
};
TSceneView SceneOf(const TSceneFile& File);

// What a stored object is, as far as Describe tells it: its kind and class, and what its kind
// says of it. Made of a loaded object (HeldOf), or gathered by the inspector from the frames of
// a file as it walks them, so that both tell what a file holds in the same words.
struct THeld {
  enum class TKind { Null, Scene, SceneObject, Camera, Container, Array, Other };
  TKind Kind = TKind::Null;
  std::string Class;                     // UTF-8; empty for Null
  std::string Name;                      // a scene object's, as the caller shows it
  int64_t Count = 0;                     // a container's slots or an array's items
  std::unique_ptr<THeld> First, Second;  // a scene's; null for nothing there
};

// What Obj is, its name as ShownText shows it; a scene's First and Second as well.
THeld HeldOf(const TStoredObj* Obj);
// The kind of the objects this module's registry makes of Class; Other for a class it does not
// know.
THeld::TKind KindOfClass(std::string_view Class);

// What a stored object is, in a few words ("a TScene of 2 objects and a camera", "a TLight
// \"lamp\"", "a TScene whose First is a TLight \"lamp\"", "nothing (a null frame)").
std::string Describe(const THeld& Held);
std::string Describe(const TStoredObj* Obj);

}  // namespace kestrel
