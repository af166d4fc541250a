// SPDX-License-Identifier: Apache-2.0
// A 3D model read by the isolated model reader (glTF 2.0, OBJ, PLY, STL, FBX, Collada; others
// on request) made into a scene: shapes, lights, a camera, and paths from node animations.
// docs/gltf.md gives the mapping, docs/robustness.md the limits.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.h"
#include "Scene3D.h"
#include "host/formats/assimp/ImportCaps.h"
#include "host/formats/assimp/ModelGraph.h"
#include "host/formats/assimp/ReaderProcess.h"
#include "host/play/Play.h"

namespace kestrel {

struct TImported {
  std::unique_ptr<TScene> Scene;   // First a TContainer of the objects, Second the camera
  std::vector<std::string> Notes;  // what could not be carried over, UTF-8, one line each
};

// A model that cannot be made into a scene within the caps, or holds nothing to make one of.
class TImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the model's motion is made into paths. Every path follows one timeline that starts at the
// model's first key; the scene is played from there at Step seconds a round, and each path is
// sampled at those steps, so that no stretch of it is shorter than a step (Step advances at most
// one point per call). Take names the animation to follow: an animation of that name, or for
// each node the one named "node|Take" (as FBX names an object's takes); empty: each node's own
// (the take "node|nodeAction", as Blender names an object's action), else the first that moves
// it.
struct TMotionChoice {
  float Step = kDefaultStep;
  std::string Take;
};

// The scene of Model; paths are made by MakePath (sdk/Path.h: the plug-in must be open). Reads only
// Model, of any content (ModelWire.h checked its indices): the node walk keeps its own stack,
// thinning keys takes linear time. Throws TImportError when the model holds no mesh or passes a
// cap, naming the cap and the option that raises it.
// Throws TImportError too when Choice names a take the model does not hold.
TImported SceneOfModel(const TModelGraph& Model, const TImportCaps& Caps,
                       const TMotionChoice& Choice = {});

struct TImportOptions {
  TImportCaps Caps;
  TReaderLimits Limits;
  TMotionChoice Motion;
  std::string Reader;  // the reader program; empty: FindModelReader()
};

// Reads the model in Path in the isolated reader and makes its scene. Throws HostError naming
// Path when the reader refuses the model or stops, and when the scene cannot be made.
TImported ImportModel(const std::string& Path, const TImportOptions& Options = {});

}  // namespace kestrel
