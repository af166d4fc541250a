// SPDX-License-Identifier: Apache-2.0
// The formats import reads by default: those whose readers the tests and the mutation runs
// cover. Assimp reads many more, and a damaged file of the others makes its reader crash or
// spin far more often; they are refused by name unless the user asks for them (--any-format),
// and even then they run only in the isolated reader like every other.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

struct TSupportedFormat {
  std::string_view Reader;  // Assimp's name for its reader of the format
  std::string_view Label;   // as the user reads it
};

inline constexpr TSupportedFormat kSupportedFormats[] = {
    {"glTF2 Importer", "glTF 2.0 (.gltf, .glb)"},
    {"Wavefront Object Importer", "Wavefront OBJ (.obj with .mtl)"},
    {"Stanford Polygon Library (PLY) Importer", "PLY (.ply)"},
    {"Stereolithography (STL) Importer", "STL (.stl)"},
    {"Autodesk FBX Importer", "FBX (.fbx)"},
    {"Collada Importer", "Collada (.dae)"},
};

// The labels joined by ", ", for help texts and messages.
inline std::string SupportedFormatList() {
  std::string S;
  for (const TSupportedFormat& F : kSupportedFormats) {
    if (!S.empty()) S += ", ";
    S += F.Label;
  }
  return S;
}

}  // namespace kestrel
