// Writes the seed corpus of the fuzz targets: one small valid file per stored class, and a
// scene that holds them all. Run: make_corpus DIR
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "FrmPath.h"
#include "Scene3D.h"

namespace {

void Write(const std::filesystem::path& Dir, const std::string& Name, const TStoredObj* Obj) {
  std::FILE* F = std::fopen((Dir / (Name + ".bin")).c_str(), "wb");
  if (!F) {
    std::perror(Name.c_str());
    std::exit(1);
  }
  TStoreFile S{F};
  WriteObject(S, Obj);
  std::fclose(F);
}

std::unique_ptr<TIntArray> Indices(std::initializer_list<int32_t> List) {
  auto A = std::make_unique<TIntArray>();
  for (int32_t I : List) A->Add(&I);
  return A;
}

std::unique_ptr<TVectorArray> Vectors(std::initializer_list<TVector3D> List) {
  auto A = std::make_unique<TVectorArray>();
  for (const TVector3D& V : List) A->Add(&V);
  return A;
}

std::unique_ptr<TFacet> Facet(std::initializer_list<int32_t> List, bool Flat) {
  auto F = std::make_unique<TFacet>();
  F->Indices = Indices(List);
  F->Normal = {0, 0, 1};
  F->Flat = Flat ? 1 : 0;
  return F;
}

std::unique_ptr<TShape> Square() {
  auto S = std::make_unique<TShape>();
  S->Name = "square";
  S->Position = {1, 2, 3};
  S->RotY = 30;
  S->Vertices = Vectors({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  S->Normals = Vectors({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  S->Facets = std::make_unique<TContainer>();
  S->Facets->SetCount(2);
  S->Facets->Items[0] = Facet({0, 1, 2}, true);
  S->Facets->Items[1] = Facet({0, 2, 3}, false);
  S->Diffuse = {0.8f, 0.2f, 0.2f, 1};
  S->Opacity = 1;
  S->Scale = {1, 1, 1};
  return S;
}

// A path of N points spread along X, each turning, scaling and named.
std::unique_ptr<TPath> Path(int N) {
  auto List = std::make_unique<TArray>(sizeof(TMarker));
  for (int I = 0; I < N; ++I) {
    TMarker M = DefaultMarker;
    M.Position = {static_cast<float>(I) * 2, 0, 0};
    M.Rotation = {0, static_cast<float>(I) * 90, 0};
    M.Scale = {1 + static_cast<float>(I), 1, 1};
    M.Time = static_cast<float>(I % 2) + 0.5f;
    M.NameLength = 1;
    M.Name[0] = static_cast<char>('A' + I);
    List->Add(&M);
  }
  return std::make_unique<TPath>(std::move(List));
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: make_corpus STORE_DIR HOST_DIR\n");
    return 2;
  }
  RegisterCoreClasses();
  RegisterSceneClasses();
  RegisterStoredClass(PathRec);
  const std::filesystem::path Dir = Argv[1], HostDir = Argv[2];
  std::filesystem::create_directories(Dir);
  std::filesystem::create_directories(HostDir);

  // The host's files: paths alone and a scene whose objects move.
  Write(HostDir, "path-2", Path(2).get());
  Write(HostDir, "path-4", Path(4).get());
  {
    TScene Moving;
    auto Objects = std::make_unique<TContainer>();
    Objects->SetCount(2);
    auto Shape = Square();
    Shape->Mover = Path(3);
    auto Lamp = std::make_unique<TLight>();
    Lamp->Mover = Path(2);
    Objects->Items[0] = std::move(Shape);
    Objects->Items[1] = std::move(Lamp);
    Moving.First = std::move(Objects);
    Moving.Second = std::make_unique<TCamera>();
    Write(HostDir, "moving-scene", &Moving);
  }

  Write(Dir, "null", nullptr);
  Write(Dir, "int-array", Indices({1, 2, 3}).get());
  Write(Dir, "empty-array", std::make_unique<TArray>(100).get());
  Write(Dir, "vector-array", Vectors({{1, 2, 3}, {-1, 0.5f, 1e30f}}).get());
  Write(Dir, "facet", Facet({0, 1, 2}, true).get());
  Write(Dir, "shape", Square().get());
  auto Light = std::make_unique<TLight>();
  Light->Name = "light";
  Light->LightParams[0] = 1;
  Write(Dir, "light", Light.get());
  Write(Dir, "camera", std::make_unique<TCamera>().get());

  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(3);
  Objects->Items[0] = Square();
  Objects->Items[1] = std::move(Light);
  Write(Dir, "container", Objects.get());
  TScene Scene;
  Scene.First = std::move(Objects);
  Scene.Second = std::make_unique<TCamera>();
  Write(Dir, "scene", &Scene);
  return 0;
}
