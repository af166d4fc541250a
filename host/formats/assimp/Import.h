// A 3D model read through Assimp (glTF/GLB, OBJ, PLY, STL, FBX, Collada and the other formats it
// reads) made into a scene: shapes, lights, a camera, and paths from node animations.
// docs/gltf.md gives the mapping.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core.h"
#include "Scene3D.h"

namespace kestrel {

struct TImported {
  std::unique_ptr<TScene> Scene;   // First a TContainer of the objects, Second the camera
  std::vector<std::string> Notes;  // what could not be carried over, UTF-8, one line each
};

// Reads the model in Path; paths are made by MakePath (sdk/Path.h: the plug-in must be open).
// Throws HostError with the reader's message when the file cannot be read, and when it holds
// no mesh.
TImported ImportModel(const std::string& Path);

}  // namespace kestrel
