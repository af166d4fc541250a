// SPDX-License-Identifier: Apache-2.0
#include "host/play/Demo.h"

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "sdk/Path.h"

namespace kestrel {
namespace {

template <std::size_t N>
TMarker Point(TVector3D Position, TVector3D Scale, TVector3D Rotation, float Time,
              const Cp1251Literal<N>& Name) {
  TMarker M = DefaultMarker;
  M.Position = Position;
  M.Scale = Scale;
  M.Rotation = Rotation;
  M.Time = Time;
  M.NameLength = static_cast<uint8_t>(Name.Size);
  std::memcpy(M.Name, Name.Bytes, Name.Size);
  return M;
}

// A cube of edge 2 about its own origin: 4 vertices and 4 equal normals per face, so every
// face is lit flat although its normals are given per vertex; each face wound counter-clockwise
// seen from outside.
void BuildCube(TShape& Cube) {
  Cube.Vertices = std::make_unique<TVectorArray>();
  Cube.Normals = std::make_unique<TVectorArray>();
  Cube.Facets = std::make_unique<TContainer>();
  Cube.Facets->SetCount(6);
  for (int Face = 0; Face < 6; ++Face) {
    const int Axis = Face / 2;
    const float Sign = Face % 2 == 0 ? 1.0f : -1.0f;
    std::array<float, 3> N{}, U{}, V{};
    N[Axis] = Sign;
    U[(Axis + 1) % 3] = 1;
    V[(Axis + 2) % 3] = Sign;  // U x V points along N, so the corners below run counter-clockwise
    const float Corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    auto Facet = std::make_unique<TFacet>();
    Facet->Indices = std::make_unique<TIntArray>();
    for (const auto& C : Corners) {
      const TVector3D P{N[0] + C[0] * U[0] + C[1] * V[0], N[1] + C[0] * U[1] + C[1] * V[1],
                        N[2] + C[0] * U[2] + C[1] * V[2]};
      const TVector3D Normal{N[0], N[1], N[2]};
      const int32_t Index = Cube.Vertices->Count;
      Cube.Vertices->Add(&P);
      Cube.Normals->Add(&Normal);
      Facet->Indices->Add(&Index);
    }
    Facet->Normal = {N[0], N[1], N[2]};
    Facet->Flat = 0;
    Cube.Facets->Items[static_cast<std::size_t>(Face)] = std::move(Facet);
  }
  Cube.Ambient = {0.25f, 0.1f, 0.05f, 1};
  Cube.Diffuse = {0.9f, 0.45f, 0.1f, 1};
  Cube.Specular = {0.5f, 0.5f, 0.5f, 1};
  Cube.Emission = {0, 0, 0, 1};
  Cube.Shininess = 40;
  Cube.Opacity = 1;
  Cube.Scale = {1, 1, 1};
}

}  // namespace

std::unique_ptr<TScene> MakeDemoScene() {
  static constexpr Cp1251Literal kCube{"Куб"};
  static constexpr Cp1251Literal kLamp{"Лампа"};
  static constexpr Cp1251Literal kStart{"Старт"};
  static constexpr Cp1251Literal kUp{"Вверх"};
  static constexpr Cp1251Literal kRight{"Вправо"};
  static constexpr Cp1251Literal kDown{"Вниз"};

  auto Cube = std::make_unique<TShape>();
  Cube->Name = kCube.Str();
  BuildCube(*Cube);
  // Moves left to right over the top and back underneath, turning and growing on the way; one
  // loop takes 4 s.
  const TMarker CubePoints[] = {
      Point({-2.5f, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, kStart),
      Point({0, 1.5f, -1}, {1.5f, 1.5f, 1.5f}, {0, 90, 0}, 1.0f, kUp),
      Point({2.5f, 0, 0}, {1, 1, 1}, {45, 180, 0}, 1.0f, kRight),
      Point({0, -1.2f, 1}, {0.6f, 0.6f, 0.6f}, {0, 270, 30}, 1.0f, kDown),
  };
  Cube->Position = CubePoints[0].Position;
  Cube->Mover = MakePath({{std::begin(CubePoints), std::end(CubePoints)}});

  auto Lamp = std::make_unique<TLight>();
  Lamp->Name = kLamp.Str();
  // Circles above the cube, in front and behind, once in 4 s, in sight of the camera.
  const TMarker LampPoints[] = {
      Point({3.5f, 3, 3}, {1, 1, 1}, {0, 0, 0}, 1.5f, kRight),
      Point({-3.5f, 3, 3}, {1, 1, 1}, {0, 0, 0}, 1.5f, kStart),
      Point({0, 4, -3}, {1, 1, 1}, {0, 0, 0}, 1.0f, kUp),
  };
  Lamp->Position = LampPoints[0].Position;
  Lamp->Mover = MakePath({{std::begin(LampPoints), std::end(LampPoints)}});

  auto Camera = std::make_unique<TCamera>();
  Camera->Position = {0, 2.5f, 10};
  Camera->Aux = {0, 0, 0};  // where it looks
  Camera->FieldOfView = 45;
  Camera->Near = 0.5f;
  Camera->Far = 100;
  Camera->Width = 640;
  Camera->Height = 480;

  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(2);
  Objects->Items[0] = std::move(Cube);
  Objects->Items[1] = std::move(Lamp);
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Objects);
  Scene->Second = std::move(Camera);
  return Scene;
}

}  // namespace kestrel
