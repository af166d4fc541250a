// SPDX-License-Identifier: Apache-2.0
// The host's side of import: what the model reader may hand over, made into a scene. The input
// either is the reader's answer itself (its first byte even), checked and made into a scene, or
// (odd) drives a generator of model graphs with what hostile models hold: chains thousands of
// nodes deep, nodes shared by many parents or listed twice, many keys, keys out of order, NaN
// and huge numbers everywhere. Every graph must also come back unchanged through the answer's
// wire form.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "FrmPath.h"
#include "FuzzSupport.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/assimp/ModelWire.h"

namespace {

using namespace kestrel;

// The input read from the front, giving zeros once it runs out.
class TBytes {
 public:
  TBytes(const uint8_t* Data, std::size_t Size) : Data_(Data), Size_(Size) {}
  uint8_t Byte() { return At_ < Size_ ? Data_[At_++] : 0; }
  std::size_t Below(std::size_t N) { return N == 0 ? 0 : Word() % N; }
  uint32_t Word() { return uint32_t{Byte()} | uint32_t{Byte()} << 8; }
  // A number of the kinds that break arithmetic as often as ordinary ones.
  double Number() {
    switch (Byte() % 8) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return HUGE_VAL * (Byte() & 1 ? 1 : -1);
      case 2:
        return 1e30 * (Byte() - 128.0);
      case 3:
        return 1e-30 * Byte();
      case 4:
        return 0;
      default:
        return (static_cast<double>(Word()) - 32768) / 256;
    }
  }
  bool Flip() { return Byte() & 1; }

 private:
  const uint8_t* Data_;
  std::size_t Size_;
  std::size_t At_ = 0;
};

std::array<std::array<double, 4>, 4> Transform(TBytes& B) {
  std::array<std::array<double, 4>, 4> M{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  switch (B.Byte() % 4) {
    case 0:
      break;  // the identity, which lets objects follow their animation
    case 1:
      for (int I = 0; I < 3; ++I) M[static_cast<std::size_t>(I)][3] = B.Number();
      break;
    case 2:
      for (auto& Row : M)
        for (double& X : Row) X = B.Number();
      break;
    default:
      M[0][0] = M[1][1] = B.Number();
      M[0][1] = B.Number();
      M[1][0] = -M[0][1];
  }
  return M;
}

TModelGraph Generated(TBytes& B) {
  TModelGraph G;
  G.Format = B.Flip() ? "gltf" : "obj";
  const std::size_t Names = 1 + B.Below(6);
  const auto Name = [&](std::size_t I) {
    return std::string("n").append(std::to_string(I % Names));
  };
  // A deep chain, or a few nodes sharing children.
  const bool Deep = B.Flip();
  const std::size_t Nodes = Deep ? 1 + B.Below(4000) : 1 + B.Below(40);
  for (std::size_t I = 0; I < Nodes; ++I) {
    TModelNode N;
    N.Name = Name(I);
    N.Local = Transform(B);
    if (Deep) {
      if (I + 1 < Nodes) N.Children = {static_cast<uint32_t>(I + 1)};
    } else {
      for (std::size_t C = B.Below(4); C > 0 && I + 1 < Nodes; --C)
        N.Children.push_back(static_cast<uint32_t>(I + 1 + B.Below(Nodes - I - 1)));
    }
    G.Nodes.push_back(N);
  }
  const std::size_t Meshes = 1 + B.Below(3);
  for (std::size_t M = 0; M < Meshes; ++M) {
    TModelMesh Mesh;
    Mesh.Material = static_cast<uint32_t>(B.Below(3));
    const std::size_t Vertices = B.Below(20);
    for (std::size_t V = 0; V < Vertices; ++V)
      Mesh.Vertices.push_back({static_cast<float>(B.Number()), static_cast<float>(B.Number()),
                               static_cast<float>(B.Number())});
    if (B.Flip())
      for (std::size_t V = 0; V < Vertices; ++V)
        Mesh.Normals.push_back({static_cast<float>(B.Number()), 0, 1});
    for (std::size_t F = B.Below(10); F > 0 && Vertices > 0; --F) {
      TModelFace Face;
      for (std::size_t C = B.Below(6); C > 0; --C)
        Face.Corners.push_back(static_cast<uint32_t>(B.Below(Vertices)));
      Mesh.Faces.push_back(Face);
    }
    G.Meshes.push_back(Mesh);
  }
  for (std::size_t M = B.Below(3); M > 0; --M) {
    TModelMaterial Mat;
    Mat.Has = B.Byte();
    Mat.Diffuse = {static_cast<float>(B.Number()), 0.5f, 0.5f, 1};
    Mat.Opacity = static_cast<float>(B.Number());
    Mat.Roughness = static_cast<float>(B.Number());
    Mat.Shininess = static_cast<float>(B.Number());
    G.Materials.push_back(Mat);
  }
  for (TModelNode& N : G.Nodes)
    if (B.Flip()) N.Meshes.push_back(static_cast<uint32_t>(B.Below(Meshes)));
  for (std::size_t L = B.Below(3); L > 0; --L)
    G.Lights.push_back({Name(B.Below(8)), B.Flip(), {B.Number(), B.Number(), B.Number()}});
  for (std::size_t C = B.Below(3); C > 0; --C)
    G.Cameras.push_back({Name(B.Below(8)),
                         {B.Number(), B.Number(), B.Number()},
                         {B.Number(), B.Number(), B.Number()},
                         B.Number(),
                         B.Number(),
                         B.Number(),
                         B.Number()});
  for (std::size_t A = B.Below(3); A > 0; --A) {
    TModelAnimation Anim;
    Anim.TicksPerSecond = B.Number();
    for (std::size_t C = B.Below(4); C > 0; --C) {
      TModelChannel Ch;
      Ch.Node = Name(B.Below(8));
      // Many keys in a line now and then, else a few of any kind.
      const bool Many = B.Below(8) == 0;
      const std::size_t Keys = Many ? B.Below(20000) : B.Below(12);
      const double Step = B.Number();
      for (std::size_t K = 0; K < Keys; ++K) {
        const double T = Many ? K * 0.01 : B.Number();
        Ch.Positions.push_back({T, {Many ? K * Step : B.Number(), 0, 0}});
        if (!Many && B.Flip()) Ch.Rotations.push_back({T, {B.Number(), 0, 0, 1}});
        if (!Many && B.Flip()) Ch.Scales.push_back({T, {1, B.Number(), 1}});
      }
      Anim.Channels.push_back(Ch);
    }
    G.Animations.push_back(Anim);
  }
  return G;
}

// Caps far below the defaults, so a run stays fast, but well above what most graphs make.
TImportCaps SmallCaps() {
  TImportCaps C;
  C.Nodes = 20000;
  C.Vertices = 200000;
  C.Keys = 200000;
  return C;
}

void MakeScene(const TModelGraph& G) {
  try {
    const TImported R = SceneOfModel(G, SmallCaps());
    (void)fuzz::Saved(R.Scene.get());
  } catch (const TImportError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const bool Ready = [] {
    fuzz::RegisterHostClasses(PathRec);
    fuzz::QuietReports();
    return true;
  }();
  (void)Ready;
  if (Size == 0) return 0;
  if (Data[0] % 2 == 0) {
    try {
      const TReaderAnswer A =
          DecodeAnswer(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1));
      if (A.Model) MakeScene(*A.Model);
    } catch (const TWireError&) {
    }
    return 0;
  }
  TBytes B(Data + 1, Size - 1);
  const TModelGraph G = Generated(B);
  // What the reader would send of it comes back whole, and the same.
  const std::string Wire = EncodeModel(G);
  const TReaderAnswer Back = DecodeAnswer(Wire);
  if (!Back.Model || EncodeModel(*Back.Model) != Wire) __builtin_trap();
  MakeScene(G);
  return 0;
}
