// SPDX-License-Identifier: Apache-2.0
// A scene as glTF 2.0: nodes placed as the drawing places the objects, meshes, materials, the
// camera, lights (KHR_lights_punctual) and the paths as one looping animation of the scene.
// docs/gltf.md gives the mapping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/SceneView.h"

namespace kestrel {

struct TExportOptions {
  bool Binary = false;            // a .glb rather than a .gltf
  bool AnimationPerPath = false;  // an animation per path rather than one for the whole scene
};

// A scene made glTF, ready to be written: the JSON in memory, the buffer in a temporary file, so
// that the file is never held whole.
struct TGltfFile {
  bool Binary = false;
  std::string Json;     // UTF-8, without the members below, which WriteGltf adds
  std::string Members;  // the accessors, buffer views and animations: ,"name":[...] each
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> Buffer{nullptr, std::fclose};
  uint64_t BufferSize = 0;
  TProblems Notes;  // what could not be carried over, UTF-8, one line each
};

// The scene of View as glTF. Throws HostError when the temporary file cannot be made or
// written.
TGltfFile ExportGltf(const TSceneView& View, const TExportOptions& Options);
// The scene of File as glTF, as above. Takes the file over and frees its objects once they are
// read, before the JSON is made, so that the two are never held at once. Throws HostError when File
// holds no scene (SceneOf) or the temporary file cannot be made or written.
TGltfFile ExportGltf(TSceneFile File, const TExportOptions& Options);

// Writes the whole file to Out: false when a write to Out failed; throws HostError when the
// buffer cannot be read back, or a .glb would pass its format's 4 GiB.
bool WriteGltf(const TGltfFile& File, std::FILE* Out);
// The bytes WriteGltf writes.
uint64_t GltfSize(const TGltfFile& File);

}  // namespace kestrel
