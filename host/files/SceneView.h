// The host's reading of a scene file (sdk/SceneFile.h): the scene it holds, checked, and what a
// stored object is, in words.
#pragma once

#include <string>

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

// What a stored object is, in a few words ("a TScene of 2 objects and a camera", "a TLight
// \"lamp\"", "nothing (a null frame)").
std::string Describe(const TStoredObj* Obj);

}  // namespace kestrel
