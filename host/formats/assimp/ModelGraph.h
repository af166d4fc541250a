// SPDX-License-Identifier: Apache-2.0
// A model as the reader hands it to the host: plain data, no Assimp types, nothing shared but
// by index. The reader fills it from what Assimp read; the host checks it (ModelWire.h) and
// makes a scene of it (Import.h). Everything a field can hold is what the wire form lets
// through: indices are checked against their lists, counts against the bytes they came in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct TModelNode {
  std::string Name;                            // UTF-8, as the model gives it
  std::array<std::array<double, 4>, 4> Local;  // row-major, column vectors
  std::vector<uint32_t> Meshes;                // into TModelGraph::Meshes
  // Into TModelGraph::Nodes, each greater than this node's own index, so the graph has no
  // cycle; a node may be the child of several nodes (or of one node twice): it stands in the
  // scene once per way down to it.
  std::vector<uint32_t> Children;
};

struct TModelFace {
  std::vector<uint32_t> Corners;  // into the mesh's Vertices
};

struct TModelMesh {
  uint32_t Material = 0;  // into TModelGraph::Materials; any other value: the default material
  std::vector<std::array<float, 3>> Vertices;
  std::vector<std::array<float, 3>> Normals;  // empty, or one per vertex
  std::vector<TModelFace> Faces;
};

// The colours of a material as the model states them. Has says which were stated.
struct TModelMaterial {
  enum : uint8_t {
    kBaseColor = 1,
    kDiffuse = 2,
    kAmbient = 4,
    kSpecular = 8,
    kEmission = 16,
    kOpacity = 32,
    kRoughness = 64,
    kShininess = 128
  };
  uint8_t Has = 0;
  std::array<float, 4> BaseColor{}, Diffuse{}, Ambient{}, Specular{}, Emission{};
  float Opacity = 1, Roughness = 0, Shininess = 0;
};

struct TModelLight {
  std::string Name;  // the node that places it, if one has this name
  bool Point = true;
  std::array<double, 3> Position{};
};

struct TModelCamera {
  std::string Name;  // the node that places it, if one has this name
  std::array<double, 3> Position{}, LookAt{0, 0, -1};
  double HorizontalFov = 0, Aspect = 0, Near = 0, Far = 0;  // 0: not given
};

// Keys of one node in one animation; times in the animation's ticks.
struct TModelChannel {
  std::string Node;
  std::vector<std::pair<double, std::array<double, 3>>> Positions, Scales;
  std::vector<std::pair<double, std::array<double, 4>>> Rotations;  // x, y, z, w
};

struct TModelAnimation {
  std::string Name;           // UTF-8; an FBX take is "object|action"
  double TicksPerSecond = 0;  // 0 or less: one tick a second
  std::vector<TModelChannel> Channels;
};

struct TModelGraph {
  // Which reader read the model: "gltf" for glTF 2.0, whose cameras are given differently.
  std::string Format;
  std::vector<TModelNode> Nodes;  // Nodes[0] is the root; none: an empty model
  std::vector<TModelMesh> Meshes;
  std::vector<TModelMaterial> Materials;
  std::vector<TModelLight> Lights;
  std::vector<TModelCamera> Cameras;
  std::vector<TModelAnimation> Animations;
};

}  // namespace kestrel
