// A scene as glTF 2.0: nodes placed as the drawing places the objects, meshes, materials, the
// camera, lights (KHR_lights_punctual) and one looping animation per path. docs/gltf.md gives
// the mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FrmMarker.h"
#include "host/files/SceneFile.h"

namespace kestrel {

// What a path mover holds, read back from its stored form: the control points and where its
// playback stands.
struct TPathState {
  std::vector<TMarker> Points;
  int32_t Current = 0;
  int32_t Next = 0;
  float Elapsed = 0;
};
// The state of a mover stored as "TPath"; nothing for any other mover, or for a path whose
// stored form is not a list of 100-byte control points followed by its 12-byte position.
std::optional<TPathState> PathStateOf(const TStoredObj& Mover);

struct TGltfFile {
  std::vector<uint8_t> Bytes;      // the .gltf (JSON, buffer embedded) or .glb
  std::vector<std::string> Notes;  // what could not be carried over, UTF-8, one line each
};

// The scene of View as glTF; Binary gives a .glb.
TGltfFile ExportGltf(const TSceneView& View, bool Binary);

// The export command: writes the scene in Path as glTF 2.0 to Out (.gltf with the buffer
// embedded, or .glb).
int ExportCommand(const std::string& Path, const std::string& Out);

}  // namespace kestrel
