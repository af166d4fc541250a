// SPDX-License-Identifier: Apache-2.0
// The scene files of the host benchmarks (BigScene.h).
#include "BigScene.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Core.h"
#include "FrmMarker.h"
#include "Scene3D.h"

namespace kestrel::bench {
namespace {

// The mesh's vertices per side are one more than its quads, so 600 quads need 601 x 601 vertices.
constexpr int kGrid = 600;    // quads along each side of the mesh
constexpr int kCubes = 5000;  // cubes on paths besides the mesh
constexpr int kPoints = 4;    // control points of every path

// Writes the bytes a loaded TPath on these points would save.
class TPathStandIn : public TMover {
 public:
  // Phase shifts every point, so paths with different phases differ in their data. With Phase 2,
  // point 1 has A = 3: position (3, 6, -3), rotation (30, 60, 0), scale 1.1 along X and time 0.75.
  explicit TPathStandIn(float Phase) : List_(sizeof(TMarker)) {
    for (int I = 0; I < kPoints; ++I) {
      TMarker M = DefaultMarker;
      const float A = Phase + static_cast<float>(I);
      M.Position = {A, 2 * A, -A};
      M.Rotation = {10 * A, 20 * A, 0};
      M.Scale = {1 + 0.1f * static_cast<float>(I), 1, 1};
      M.Time = 0.5f + 0.25f * static_cast<float>(I);
      List_.Add(&M);
    }
  }
  // The order is the stored format: the point list as a framed object, then two raw integers and a
  // float, 12 bytes without a frame of their own.
  void Save(TStoreFile& F) const override {
    WriteObject(F, &List_);
    const int32_t State[2] = {0, 1};
    const float Elapsed = 0;
    WriteBlock(F, State, sizeof State);
    WriteBlock(F, &Elapsed, sizeof Elapsed);
  }
  const char* ClassName() const override { return "TPath"; }

 private:
  TArray List_;
};

// Slot must already exist, so callers set the facet count first. The corners go around the quad's
// edge, not across it.
void Quad(TContainer& Facets, int32_t Slot, int32_t A, int32_t B, int32_t C, int32_t D) {
  auto Facet = std::make_unique<TFacet>();
  Facet->Indices = std::make_unique<TIntArray>();
  for (const int32_t I : {A, B, C, D}) Facet->Indices->Add(&I);
  Facet->Normal = {0, 0, 1};
  Facets.Items[static_cast<std::size_t>(Slot)] = std::move(Facet);
}

// Also sets the unit scale, so both shape builders get it from here.
void Material(TShape& S) {
  S.Ambient = {0.2f, 0.2f, 0.2f, 1};
  S.Diffuse = {0.8f, 0.5f, 0.2f, 1};
  S.Specular = {0.5f, 0.5f, 0.5f, 1};
  S.Emission = {0, 0, 0, 1};
  S.Shininess = 20;
  S.Opacity = 1;
  S.Scale = {1, 1, 1};
}

std::unique_ptr<TShape> Mesh() {
  auto S = std::make_unique<TShape>();
  S->Name = "mesh";
  S->Vertices = std::make_unique<TVectorArray>();
  S->Normals = std::make_unique<TVectorArray>();
  S->Facets = std::make_unique<TContainer>();
  const int32_t Side = kGrid + 1;
  // Room for all vertices is reserved once, so the million or so bytes of adds below need not
  // regrow the arrays.
  S->Vertices->SetCapacity(Side * Side);
  S->Normals->SetCapacity(Side * Side);
  for (int32_t Y = 0; Y < Side; ++Y) {
    for (int32_t X = 0; X < Side; ++X) {
      const TVector3D P{static_cast<float>(X), static_cast<float>(Y), 0}, N{0, 0, 1};
      S->Vertices->Add(&P);
      S->Normals->Add(&N);
    }
  }
  S->Facets->SetCount(kGrid * kGrid);
  // Vertices lie row by row, Side to a row. The quad at X = 1, Y = 2 goes to slot 1201 with
  // corners 1203, 1204, 1805 and 1804, counter-clockwise seen from +Z, which agrees with its
  // normal.
  for (int32_t Y = 0; Y < kGrid; ++Y)
    for (int32_t X = 0; X < kGrid; ++X)
      Quad(*S->Facets, Y * kGrid + X, Y * Side + X, Y * Side + X + 1, (Y + 1) * Side + X + 1,
           (Y + 1) * Side + X);
  Material(*S);
  S->Mover = std::make_unique<TPathStandIn>(0.0f);
  return S;
}

std::unique_ptr<TShape> Cube(int I) {
  auto S = std::make_unique<TShape>();
  S->Name = "cube " + std::to_string(I);
  S->Vertices = std::make_unique<TVectorArray>();
  S->Normals = std::make_unique<TVectorArray>();
  S->Facets = std::make_unique<TContainer>();
  S->Facets->SetCount(6);
  for (int Face = 0; Face < 6; ++Face) {
    // Taken before the face adds its own four vertices: face 2 starts at 8 and uses 8 to 11. No
    // vertex is shared between faces.
    const int32_t First = S->Vertices->Count;
    for (int C = 0; C < 4; ++C) {
      const TVector3D P{static_cast<float>(Face), static_cast<float>(C), 1}, N{0, 0, 1};
      S->Vertices->Add(&P);
      S->Normals->Add(&N);
    }
    Quad(*S->Facets, Face, First, First + 1, First + 2, First + 3);
  }
  Material(*S);
  // Phases run from 0 to 96 and then repeat, so cubes 0 and 97 have equal paths.
  S->Mover = std::make_unique<TPathStandIn>(static_cast<float>(I % 97));
  return S;
}

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};

bool Write(const char* Path, const TStoredObj& Root) {
  std::unique_ptr<std::FILE, FileCloser> File(std::fopen(Path, "wb"));
  if (!File) return false;
  TStoreFile F{File.get()};
  WriteObject(F, &Root);
  // Buffered bytes may fail only when flushed, so the flush comes before the verdict; the closer
  // drops the result of fclose.
  return std::fflush(File.get()) == 0 && !std::ferror(File.get());
}

// Framed by hand: a tree this deep cannot be built and saved through the objects, which nest
// by recursion (and a reader refuses it past its nesting bound, which is what it is for).
bool WriteDeep(const char* Path, long Levels) {
  std::unique_ptr<std::FILE, FileCloser> File(std::fopen(Path, "wb"));
  if (!File) return false;
  TStoreFile F{File.get()};
  const std::string Scene = "TScene";
  for (long I = 0; I < Levels; ++I) WriteString(F, Scene);
  // The innermost First, then every level's Second: null frames.
  const int32_t Null = 0;
  // Two levels give two names and three nulls: the inner First, the inner Second, the outer
  // Second.
  for (long I = 0; I <= Levels; ++I) WriteBlock(F, &Null, 4);
  return std::fflush(File.get()) == 0 && !std::ferror(File.get());
}

}  // namespace

bool WriteBigScene(const std::string& Path, int Times) {
  const int Cubes = kCubes * Times;
  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(Cubes + 1);
  Objects->Items[0] = Mesh();
  for (int I = 0; I < Cubes; ++I) Objects->Items[static_cast<std::size_t>(I + 1)] = Cube(I);
  TScene Scene;
  Scene.First = std::move(Objects);
  auto Camera = std::make_unique<TCamera>();
  Camera->Position = {300, 300, 800};
  Camera->FieldOfView = 45;
  Camera->Near = 1;
  Camera->Far = 5000;
  Camera->Width = 640;
  Camera->Height = 480;
  Scene.Second = std::move(Camera);
  return Write(Path.c_str(), Scene);
}

bool WriteDeepScene(const std::string& Path, long Levels) {
  return WriteDeep(Path.c_str(), Levels);
}

}  // namespace kestrel::bench
