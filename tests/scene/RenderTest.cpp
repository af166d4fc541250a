// SPDX-License-Identifier: Apache-2.0
// Lights and shapes drawn for real, headless, on Mesa's software renderer: pixels read back with
// glReadPixels and vertex positions taken from OpenGL's feedback mode, both against positions the
// test predicts with its own double-precision placement and projection math.
//
// The scene library's OpenGL calls pass through the recording layer, which forwards them to
// libOpenGL; the test's own set-up (viewport, projection, lights) calls OpenGL directly.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "EglContext.h"
#include "RecordingGL.h"
#include "ReferenceMath.h"
#include "Scene3D.h"

namespace {

using kestrel::test::TEglContext;

constexpr int kSurface = 256;  // the pbuffer is kSurface x kSurface

// --- Independent placement math, in double ----------------------------------------------------

using kestrel::test::D3;
using kestrel::test::RotX;
using kestrel::test::RotY;
using kestrel::test::RotZ;

struct Placement {
  D3 Position{}, Center{};
  double RotX = 0, RotY = 0, RotZ = 0;
  D3 Scale{1, 1, 1};
};

D3 Turn(const Placement& P, D3 V) { return RotZ(RotY(RotX(V, P.RotX), P.RotY), P.RotZ); }

// Position + Rz Ry Rx (Scale * V - Center).
D3 Place(const Placement& P, D3 V) {
  return P.Position + Turn(P, D3{P.Scale.X * V.X, P.Scale.Y * V.Y, P.Scale.Z * V.Z} - P.Center);
}

TVector3D F3(D3 V) {
  return {static_cast<float>(V.X), static_cast<float>(V.Y), static_cast<float>(V.Z)};
}
D3 D(TVector3D V) { return {V.X, V.Y, V.Z}; }

// The fields as the object holds them, so that predictions start from the same singles.
template <class T>
Placement SetPlacement(T& Obj, const Placement& P) {
  Obj.Position = F3(P.Position);
  Obj.Center = F3(P.Center);
  Obj.RotX = static_cast<float>(P.RotX);
  Obj.RotY = static_cast<float>(P.RotY);
  Obj.RotZ = static_cast<float>(P.RotZ);
  return {D(Obj.Position), D(Obj.Center), Obj.RotX, Obj.RotY, Obj.RotZ, P.Scale};
}

// An orthographic view of Size x Size pixels over [-Half, Half] in x and y and z.
struct View {
  int Size;
  double Half;

  void Apply() const {
    glViewport(0, 0, Size, Size);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-Half, Half, -Half, Half, -Half, Half);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  // Window coordinates of a world point: x and y in pixels, z the depth in [0, 1].
  D3 Window(D3 P) const {
    const double K = Size / (2 * Half);
    return {(P.X + Half) * K, (P.Y + Half) * K, (1 - P.Z / Half) / 2};
  }
  D3 World(D3 W) const {
    const double K = Size / (2 * Half);
    return {W.X / K - Half, W.Y / K - Half, Half * (1 - 2 * W.Z)};
  }
};

// --- Objects ----------------------------------------------------------------------------------

std::unique_ptr<TVectorArray> Vectors(const std::vector<TVector3D>& Items) {
  auto A = std::make_unique<TVectorArray>();
  for (const TVector3D& V : Items) A->Add(&V);
  return A;
}

std::unique_ptr<TFacet> Facet(const std::vector<int32_t>& Indices, TVector3D Normal, uint8_t Flat) {
  auto F = std::make_unique<TFacet>();
  F->Indices = std::make_unique<TIntArray>();
  for (const int32_t I : Indices) F->Indices->Add(&I);
  F->Normal = Normal;
  F->Flat = Flat;
  return F;
}

void SetFacets(TShape& S, std::vector<std::unique_ptr<TFacet>> Facets) {
  S.Facets = std::make_unique<TContainer>();
  S.Facets->SetCount(static_cast<int32_t>(Facets.size()));
  for (std::size_t I = 0; I < Facets.size(); ++I) S.Facets->Items[I] = std::move(Facets[I]);
}

// The cube [-1, 1]^3, faces counter-clockwise seen from outside, flat normals. Corner i has
// x > 0 when bit 0 is set, y > 0 for bit 1, z > 0 for bit 2.
std::unique_ptr<TShape> MakeCube() {
  auto S = std::make_unique<TShape>();
  std::vector<TVector3D> Corners, CornerNormals;
  for (int I = 0; I < 8; ++I) {
    const float X = (I & 1) ? 1.0f : -1.0f, Y = (I & 2) ? 1.0f : -1.0f, Z = (I & 4) ? 1.0f : -1.0f;
    Corners.push_back({X, Y, Z});
    const float R = 1 / std::sqrt(3.0f);
    CornerNormals.push_back({X * R, Y * R, Z * R});
  }
  S->Vertices = Vectors(Corners);
  S->Normals = Vectors(CornerNormals);
  std::vector<std::unique_ptr<TFacet>> Faces;
  Faces.push_back(Facet({4, 5, 7, 6}, {0, 0, 1}, 1));   // +Z
  Faces.push_back(Facet({0, 2, 3, 1}, {0, 0, -1}, 1));  // -Z
  Faces.push_back(Facet({1, 3, 7, 5}, {1, 0, 0}, 1));   // +X
  Faces.push_back(Facet({0, 4, 6, 2}, {-1, 0, 0}, 1));  // -X
  Faces.push_back(Facet({2, 6, 7, 3}, {0, 1, 0}, 1));   // +Y
  Faces.push_back(Facet({0, 1, 5, 4}, {0, -1, 0}, 1));  // -Y
  SetFacets(*S, std::move(Faces));
  S->Scale = {1, 1, 1};
  S->Ambient = {0.2f, 0.2f, 0.2f, 1};
  S->Diffuse = {0.6f, 0.4f, 0.2f, 1};
  S->Specular = {0, 0, 0, 1};
  S->Emission = {0.1f, 0.1f, 0.1f, 1};
  S->Shininess = 0;
  S->Opacity = 0.6f;
  return S;
}

// --- Reading back -----------------------------------------------------------------------------

struct Pixels {
  int Size;
  std::vector<uint8_t> Rgba;

  const uint8_t* At(int X, int Y) const {
    return &Rgba[(static_cast<std::size_t>(Y) * std::size_t(Size) + std::size_t(X)) * 4];
  }
  bool Black(int X, int Y) const {
    return At(X, Y)[0] == 0 && At(X, Y)[1] == 0 && At(X, Y)[2] == 0;
  }
  bool White(int X, int Y) const {
    return At(X, Y)[0] == 255 && At(X, Y)[1] == 255 && At(X, Y)[2] == 255;
  }
  int Lit() const {
    int N = 0;
    for (int Y = 0; Y < Size; ++Y) {
      for (int X = 0; X < Size; ++X) N += Black(X, Y) ? 0 : 1;
    }
    return N;
  }
};

Pixels Read(int Size) {
  glFinish();
  Pixels P{Size, std::vector<uint8_t>(std::size_t(Size) * std::size_t(Size) * 4)};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, P.Rgba.data());
  return P;
}

void Clear() {
  glClearColor(0, 0, 0, 0);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The polygons of a feedback buffer (GL_3D), each as its window-coordinate vertices. Any other
// token fails the test.
std::vector<std::vector<D3>> Polygons(const std::vector<GLfloat>& Buffer, GLint Used) {
  std::vector<std::vector<D3>> Out;
  GLint I = 0;
  while (I < Used) {
    const auto Token = static_cast<GLint>(Buffer[std::size_t(I++)]);
    if (Token != GL_POLYGON_TOKEN) {
      ADD_FAILURE() << "unexpected feedback token 0x" << std::hex << Token;
      return Out;
    }
    const auto Count = static_cast<GLint>(Buffer[std::size_t(I++)]);
    std::vector<D3> Poly;
    for (GLint K = 0; K < Count; ++K, I += 3) {
      Poly.push_back(
          {Buffer[std::size_t(I)], Buffer[std::size_t(I) + 1], Buffer[std::size_t(I) + 2]});
    }
    Out.push_back(std::move(Poly));
  }
  return Out;
}

std::vector<std::vector<D3>> Feedback(TSceneObj& Obj) {
  std::vector<GLfloat> Buffer(1 << 14);
  glFeedbackBuffer(static_cast<GLsizei>(Buffer.size()), GL_3D, Buffer.data());
  glRenderMode(GL_FEEDBACK);
  Obj.Draw();
  const GLint Used = glRenderMode(GL_RENDER);
  EXPECT_GE(Used, 0) << "feedback buffer overflow";
  return Polygons(Buffer, Used);
}

double Distance(D3 A, D3 B) {
  return std::max({std::fabs(A.X - B.X), std::fabs(A.Y - B.Y), std::fabs(A.Z - B.Z)});
}

// --- Fixture ----------------------------------------------------------------------------------

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Context_ = std::make_unique<TEglContext>(kSurface, kSurface); }
  static void TearDownTestSuite() { Context_.reset(); }

  void SetUp() override {
    if (!Context_->Ok()) GTEST_SKIP() << "no headless OpenGL context: " << Context_->Error();
    kestrel::test::SetForwarding(true);
    kestrel::test::ClearCalls();
    // A neutral state for each test.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    Clear();
  }
  void TearDown() override {
    if (!Context_->Ok()) return;
    kestrel::test::SetForwarding(false);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  static std::unique_ptr<TEglContext> Context_;
};

std::unique_ptr<TEglContext> RenderTest::Context_;

TEST_F(RenderTest, ContextIsMesaSoftware) {
  const std::string Renderer = Context_->Renderer();
  EXPECT_NE(Renderer.find("llvmpipe"), std::string::npos) << Renderer;
}

// --- Light ------------------------------------------------------------------------------------

TEST_F(RenderTest, LightCrossAndPointsLandOnTheProjectedPixels) {
  const View V{64, 4};  // 8 pixels per unit
  struct Case {
    const char* Name;
    D3 Origin;  // wanted world origin; Position is derived from it
    D3 Center;
    double RotX, RotY, RotZ;
    bool Selected;
  };
  // Origins sit 0.1 pixel off pixel centres, so no line or point edge is a rasterisation tie.
  auto At = [&](double PX, double PY) { return V.World({PX + 0.6, PY + 0.6, 0.5}); };
  const Case Cases[] = {
      {"unselected, origin on Position", At(20, 44), {0, 0, 0}, 0, 0, 0, false},
      {"selected, origin away from Position", At(40, 20), {0, 2.5, 0}, 0, 0, 90, true},
      {"unselected, all rotations", At(32, 32), {1, -0.5, 0.75}, 30, -50, 110, false},
      {"selected, all rotations", At(30, 36), {-0.75, 1.25, 0.5}, -20, 65, 15, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear();
    V.Apply();
    Placement P{{}, C.Center, C.RotX, C.RotY, C.RotZ};
    P.Position = C.Origin - Turn(P, D3{0, 0, 0} - C.Center);
    TLight Light;
    P = SetPlacement(Light, P);
    Light.SetFlag(FlagSelected, C.Selected);
    kestrel::test::ClearCalls();
    Light.Draw();
    EXPECT_EQ(kestrel::test::RecordedCalls().size(), C.Selected ? 18u : 14u);
    const Pixels Img = Read(V.Size);

    // What should be lit, in window coordinates: the cross arms along x and y (the z arm is seen
    // end-on), the 5-pixel point at Position and, when selected, the 15-pixel point on the origin.
    const D3 O = V.Window(Place(P, {0, 0, 0}));
    const D3 Pos = V.Window(P.Position);
    struct Square {
      D3 At;
      double Side;
    };
    std::vector<Square> Squares = {{Pos, 5}};
    if (C.Selected) Squares.push_back({O, 15});
    const double Arm = V.Size / (2 * V.Half);  // one unit in pixels
    int SureLit = 0;
    for (int Y = 0; Y < V.Size; ++Y) {
      for (int X = 0; X < V.Size; ++X) {
        const double DX = X + 0.5 - O.X, DY = Y + 0.5 - O.Y;
        // On an arm: across it by less than 0.25 px, along it at least 1.5 px inside its ends.
        const bool OnArm = (std::fabs(DY) < 0.25 && std::fabs(DX) < Arm - 1.5) ||
                           (std::fabs(DX) < 0.25 && std::fabs(DY) < Arm - 1.5);
        const bool NearArm = (std::fabs(DY) < 1.5 && std::fabs(DX) < Arm + 1.5) ||
                             (std::fabs(DX) < 1.5 && std::fabs(DY) < Arm + 1.5);
        bool InSquare = false, NearSquare = false;
        for (const Square& S : Squares) {
          const double D = std::max(std::fabs(X + 0.5 - S.At.X), std::fabs(Y + 0.5 - S.At.Y));
          InSquare = InSquare || D < S.Side / 2 - 1;
          NearSquare = NearSquare || D < S.Side / 2 + 1;
        }
        if (OnArm || InSquare) {
          ++SureLit;
          EXPECT_TRUE(Img.White(X, Y)) << "pixel " << X << "," << Y << " must be white";
        } else if (!NearArm && !NearSquare) {
          EXPECT_TRUE(Img.Black(X, Y)) << "pixel " << X << "," << Y << " must stay black";
        }
      }
    }
    // At least the two 13-pixel arms, which share their middle pixel, and the 3 x 3 core of the
    // 5-pixel point, of which 5 pixels lie on the arms when the point is on the origin.
    EXPECT_GE(SureLit, 2 * 13 - 1 + 9 - 5);
  }
}

// --- Lit cube ---------------------------------------------------------------------------------

// A directional light along +z, white diffuse only: a face looking at the viewer gets
// Emission + Diffuse, with the diffuse alpha.
void LightAlongZ() {
  const GLfloat Zero[] = {0, 0, 0, 1};
  const GLfloat White[] = {1, 1, 1, 1};
  const GLfloat Direction[] = {0, 0, 1, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Zero);
  glLightfv(GL_LIGHT0, GL_AMBIENT, Zero);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, White);
  glLightfv(GL_LIGHT0, GL_SPECULAR, Zero);
  glLightfv(GL_LIGHT0, GL_POSITION, Direction);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
}

TEST_F(RenderTest, LitCubeIsFilledAndItsSelectedFormIsOutlined) {
  const View V{64, 4};
  // The cube [-1, 1]^3 moved by a quarter pixel: its front face covers the window square
  // [24.25, 40.25]^2, so exactly the pixels 24 .. 39 in x and y have their centres inside.
  const double Quarter = 0.25 / 8;
  const auto Expect = [](float Emission, float Diffuse) {
    return static_cast<int>(std::lround(255.0 * (Emission + Diffuse)));
  };
  for (const bool Selected : {false, true}) {
    SCOPED_TRACE(Selected ? "selected" : "unselected");
    Clear();
    V.Apply();
    LightAlongZ();
    auto Cube = MakeCube();
    SetPlacement(*Cube, {{Quarter, Quarter, 0}, {0, 0, 0}});
    Cube->SetFlag(FlagSelected, Selected);
    Cube->Draw();
    const Pixels Img = Read(V.Size);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    const int Want[4] = {Expect(0.1f, 0.6f), Expect(0.1f, 0.4f), Expect(0.1f, 0.2f),
                         static_cast<int>(std::lround(255.0 * 0.6))};
    auto LitAsFront = [&](int X, int Y) {
      for (int K = 0; K < 4; ++K) {
        if (std::abs(Img.At(X, Y)[K] - Want[K]) > 1) return false;
      }
      return true;
    };
    int Wrong = 0;
    for (int Y = 0; Y < V.Size; ++Y) {
      for (int X = 0; X < V.Size; ++X) {
        const bool Inside = X >= 24 && X <= 39 && Y >= 24 && Y <= 39;
        const bool FarOutside = X < 23 || X > 41 || Y < 23 || Y > 41;
        if (!Selected) {
          // Every covered pixel lit as the front face (alpha = Opacity), all else untouched.
          if (Inside ? !LitAsFront(X, Y) : !Img.Black(X, Y)) ++Wrong;
          continue;
        }
        // Selected: the outline is lit, the inside is empty except for the 5-pixel point on
        // Position at the window centre 32.25, which lighting colours as well.
        const bool OnOutline = ((X == 24 || X == 40) && Y >= 26 && Y <= 38) ||
                               ((Y == 24 || Y == 40) && X >= 26 && X <= 38);
        const bool Interior = X >= 26 && X <= 38 && Y >= 26 && Y <= 38;
        const bool NearPoint = std::abs(X - 32) <= 3 && std::abs(Y - 32) <= 3;
        if (OnOutline && !LitAsFront(X, Y)) ++Wrong;
        if ((FarOutside || (Interior && !NearPoint)) && !Img.Black(X, Y)) ++Wrong;
      }
    }
    EXPECT_EQ(Wrong, 0);
    if (Selected) {
      EXPECT_GE(Img.Lit(), 4 * 13);
      EXPECT_LE(Img.Lit(), 4 * 17 + 25);
    } else {
      EXPECT_EQ(Img.Lit(), 256);
    }
  }
}

// --- Placement through feedback ---------------------------------------------------------------

// A tetrahedron whose vertex 0 is the shape's own origin; no two edges alike, so a wrong axis,
// sign or order shows.
std::unique_ptr<TShape> MakeTetrahedron() {
  auto S = std::make_unique<TShape>();
  S->Vertices = Vectors({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  S->Normals = Vectors({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  std::vector<std::unique_ptr<TFacet>> Faces;
  Faces.push_back(Facet({0, 2, 1}, {0, 0, -1}, 1));
  Faces.push_back(Facet({0, 1, 3}, {0, -1, 0}, 0));
  Faces.push_back(Facet({0, 3, 2}, {-1, 0, 0}, 1));
  Faces.push_back(Facet({1, 2, 3}, {1, 1, 1}, 0));
  SetFacets(*S, std::move(Faces));
  return S;
}

const D3 kTetrahedron[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
const int kTetrahedronFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

TEST_F(RenderTest, FeedbackVerticesLandWherePlacementSays) {
  const View V{kSurface, 20};
  const Placement Cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, {1, 1, 1}},
      {{1, 2, 3}, {0, 0, 0}, 0, 0, 90, {1, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}, 0, 90, 0, {1, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}, 90, 0, 0, {1, 1, 1}},
      {{5, 0, 0}, {1, 0, 0}, 0, 0, 90, {1, 1, 1}},
      {{-2, 1, 0.5}, {0.5, -1, 2}, 30, 45, 60, {2, 0.5, 1.5}},
      {{0, 0, 0}, {1, 1, 1}, 0, -120, 0, {-1, 3, 0.25}},
      {{3, -3, 1}, {0, 0, 0}, 200, 10, -35, {0.1, 0.1, 0.1}},
      {{-4, 6, -2}, {2, -3, 1}, -75, 160, 300, {1.5, -2, 0.5}},
  };
  for (const Placement& Want : Cases) {
    SCOPED_TRACE(::testing::Message()
                 << "rotations " << Want.RotX << ", " << Want.RotY << ", " << Want.RotZ << " scale "
                 << Want.Scale.X << ", " << Want.Scale.Y << ", " << Want.Scale.Z);
    V.Apply();
    auto S = MakeTetrahedron();
    const Placement P = SetPlacement(*S, Want);
    S->Scale = F3(Want.Scale);
    const auto Polys = Feedback(*S);
    ASSERT_EQ(Polys.size(), 4u);
    for (std::size_t F = 0; F < 4; ++F) {
      ASSERT_EQ(Polys[F].size(), 3u);
      // The rasteriser may start a triangle at any of its corners; the cyclic order stays, or
      // reverses with a mirroring scale. Each wanted corner must be there.
      for (const int K : kTetrahedronFaces[F]) {
        const D3 Corner = V.Window(Place(P, kTetrahedron[K]));
        double Best = 1e9;
        for (const D3& Got : Polys[F]) Best = std::min(Best, Distance(Got, Corner));
        EXPECT_LT(Best, 1e-3) << "facet " << F << " vertex " << K << " not at its place";
      }
    }
  }
}

TEST_F(RenderTest, WorldOriginIsTheDrawnOriginForAnyScale) {
  const View V{kSurface, 20};
  const D3 Scales[] = {{1, 1, 1}, {2, 3, 4}, {-1, 0.5, 2}, {0.01, 5, -3}, {0.5, 0.5, 0.5}};
  const Placement Base = {{1.5, -2, 0.75}, {0.5, 1, -1.5}, 35, -60, 145};
  for (const D3& Scale : Scales) {
    V.Apply();
    auto S = std::make_unique<TShape>();
    S->Vertices = Vectors({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::vector<std::unique_ptr<TFacet>> Faces;
    Faces.push_back(Facet({0, 1, 2}, {0, 0, 1}, 1));
    SetFacets(*S, std::move(Faces));
    Placement P = SetPlacement(*S, Base);
    P.Scale = Scale;
    S->Scale = F3(Scale);
    TVector3D Origin;
    S->WorldOrigin(Origin);
    const D3 Drawn = V.Window(D(Origin));
    const auto Polys = Feedback(*S);
    ASSERT_EQ(Polys.size(), 1u);
    double Best = 1e9;
    for (const D3& Got : Polys[0]) Best = std::min(Best, Distance(Got, Drawn));
    EXPECT_LT(Best, 1e-3) << "scale " << Scale.X << ", " << Scale.Y << ", " << Scale.Z;
    EXPECT_LT(Distance(D(Origin), Place(P, {0, 0, 0})), 1e-5);
  }
}

// --- A picture --------------------------------------------------------------------------------

// Renders a lit cube and the light that lights it, in perspective, and writes it as a PNG: to
// $KESTREL_RENDER_PNG when set (docs/render.png is made that way), else to render.png in the
// working directory. The file is read back and checked.
TEST_F(RenderTest, WritesAPicture) {
  const char* Env = std::getenv("KESTREL_RENDER_PNG");
  const std::string Path = Env && *Env ? Env : "render.png";
  const int Size = kSurface;
  glViewport(0, 0, Size, Size);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1, 1, -1, 1, 2.5, 30);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0, 0, -9);
  glClearColor(0.08f, 0.09f, 0.12f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const GLfloat LightAt[] = {1.1f, 1.2f, 3.5f, 1};
  const GLfloat Ambient[] = {0.25f, 0.25f, 0.25f, 1};
  const GLfloat White[] = {1, 1, 1, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, Ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, White);
  glLightfv(GL_LIGHT0, GL_SPECULAR, White);
  glLightfv(GL_LIGHT0, GL_POSITION, LightAt);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);

  auto Cube = MakeCube();
  SetPlacement(*Cube, {{-0.4, -0.55, 0}, {0, 0, 0}, 25, 35, 0});
  Cube->Scale = {1.1f, 1.1f, 1.1f};
  Cube->Specular = {0.5f, 0.5f, 0.5f, 1};
  Cube->Shininess = 40;
  Cube->Opacity = 1;
  glEnable(GL_NORMALIZE);  // the cube is scaled
  Cube->Draw();
  glDisable(GL_NORMALIZE);

  glDisable(GL_LIGHTING);
  TLight Light;
  SetPlacement(Light, {{LightAt[0], LightAt[1], LightAt[2]}, {0, 0, 0}});
  Light.SetFlag(FlagSelected, true);
  Light.Draw();
  glDisable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  glFinish();
  std::vector<uint8_t> Rgb(std::size_t(Size) * std::size_t(Size) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Size, Size, GL_RGB, GL_UNSIGNED_BYTE, Rgb.data());

  png_image Out{};
  Out.version = PNG_IMAGE_VERSION;
  Out.width = static_cast<png_uint_32>(Size);
  Out.height = static_cast<png_uint_32>(Size);
  Out.format = PNG_FORMAT_RGB;
  // OpenGL's rows go bottom-up: a negative stride writes them top-down.
  ASSERT_NE(png_image_write_to_file(&Out, Path.c_str(), 0, Rgb.data(), -Size * 3, nullptr), 0)
      << Out.message;

  png_image In{};
  In.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&In, Path.c_str()), 0) << In.message;
  In.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Back(PNG_IMAGE_SIZE(In));
  ASSERT_NE(png_image_finish_read(&In, nullptr, Back.data(), Size * 3, nullptr), 0) << In.message;
  EXPECT_EQ(In.width, static_cast<png_uint_32>(Size));
  EXPECT_EQ(In.height, static_cast<png_uint_32>(Size));
  // Top-down now: row r of the file is row Size - 1 - r of the framebuffer.
  const std::size_t Row = std::size_t(Size) * 3;
  for (int R = 0; R < Size; R += 17) {
    EXPECT_TRUE(std::equal(Back.begin() + std::ptrdiff_t(std::size_t(R) * Row),
                           Back.begin() + std::ptrdiff_t(std::size_t(R + 1) * Row),
                           Rgb.begin() + std::ptrdiff_t(std::size_t(Size - 1 - R) * Row)))
        << "row " << R;
  }
  // The cube covers the middle of the picture and is lit there.
  const uint8_t* Mid = &Back[std::size_t(Size / 2) * Row + std::size_t(Size / 2) * 3];
  EXPECT_GT(Mid[0], 60) << "the middle of the picture must show the lit cube";
}

}  // namespace
