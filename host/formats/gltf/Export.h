// A scene as glTF 2.0: nodes placed as the drawing places the objects, meshes, materials, the
// camera, lights (KHR_lights_punctual) and one looping animation per path. docs/gltf.md gives
// the mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/SceneView.h"

namespace kestrel {

struct TGltfFile {
  std::vector<uint8_t> Bytes;      // the .gltf (JSON, buffer embedded) or .glb
  std::vector<std::string> Notes;  // what could not be carried over, UTF-8, one line each
};

// The scene of View as glTF; Binary gives a .glb.
TGltfFile ExportGltf(const TSceneView& View, bool Binary);

}  // namespace kestrel
