// SPDX-License-Identifier: Apache-2.0
// Exact OpenGL call sequences of TLight::Draw and TShape::Draw, recorded without a context, and
// the world origin of scene objects.
#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "CaughtReports.h"
#include "RecordingGL.h"
#include "ReferenceMath.h"
#include "Scene3D.h"

namespace {

using kestrel::test::ClearCalls;
using kestrel::test::RecordedCalls;
using kestrel::test::SameCalls;
using kestrel::test::TGLCall;
namespace gl = kestrel::test::gl;
using Calls = std::vector<TGLCall>;

// --- Independent placement math, in double ----------------------------------------------------

using kestrel::test::D3;
using kestrel::test::RotX;
using kestrel::test::RotY;
using kestrel::test::RotZ;

// Angles are in degrees. Member order matters, because the case tables below fill this struct
// positionally as position, center, then the X, Y and Z rotations.
struct Placement {
  TVector3D Position{}, Center{};
  float RotX = 0, RotY = 0, RotZ = 0;
};

// Position + Rz Ry Rx (Scale * V - Center).
D3 Place(const Placement& P, D3 V, D3 Scale = {1, 1, 1}) {
  // Center is subtracted after scaling, so it is measured in scaled units and does not grow with
  // Scale. For Position (5,0,0), Center (1,0,0) and RotZ 90, the origin becomes (-1,0,0), turns to
  // (0,-1,0) and lands on (5,-1,0).
  D3 Q{Scale.X * V.X - P.Center.X, Scale.Y * V.Y - P.Center.Y, Scale.Z * V.Z - P.Center.Z};
  // The innermost call acts first, so X turns before Y and Y before Z. Swapping two of them still
  // passes for single-axis cases and fails only where several angles are nonzero.
  Q = RotZ(RotY(RotX(Q, P.RotX), P.RotY), P.RotZ);
  return {P.Position.X + Q.X, P.Position.Y + Q.Y, P.Position.Z + Q.Z};
}

// A template so that plain scene objects, lights and shapes can share it. Scale is not part of a
// Placement here; MakeShape sets it separately.
template <class T>
void SetPlacement(T& Obj, const Placement& P) {
  Obj.Position = P.Position;
  Obj.Center = P.Center;
  Obj.RotX = P.RotX;
  Obj.RotY = P.RotY;
  Obj.RotZ = P.RotZ;
}

TGLCall Vertex(TVector3D V) { return gl::Vertex(V.X, V.Y, V.Z); }
TGLCall Normal(TVector3D V) { return gl::Normal(V.X, V.Y, V.Z); }
// Narrowing to float happens last, after all sums were done in double. The result can therefore
// differ by rounding from a value computed in single precision, which is why rotated light cases
// carry a tolerance.
TGLCall Vertex(D3 V) {
  return gl::Vertex(static_cast<float>(V.X), static_cast<float>(V.Y), static_cast<float>(V.Z));
}

// Draw reports nothing: every report would land here.
using kestrel::test::Reports;

// A new fixture object exists for each test, so reports are caught per test and the call recording
// starts empty. Tests that loop over cases must still call ClearCalls themselves for each row.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCalls(); }
  void TearDown() override {
    // The streamed front() is evaluated only when the expectation fails, that is, when there is at
    // least one report, so it is not called on an empty list.
    EXPECT_TRUE(Reports().empty()) << "drawing reported " << Reports().front();
  }

 private:
  kestrel::test::TCaughtReports Caught_;
};

// --- Interposition ----------------------------------------------------------------------------

TEST_F(DrawTest, LibraryCallsReachTheRecordingLayerAheadOfLibOpenGL) {
  // The executable's definitions are found first, libOpenGL's are behind them.
  const std::array<const char*, 16> Names = {
      "glBegin",     "glEnd",        "glVertex3fv", "glNormal3fv",   "glColor3f",  "glLineWidth",
      "glPointSize", "glMaterialfv", "glMaterialf", "glPolygonMode", "glCullFace", "glPushMatrix",
      "glPopMatrix", "glTranslatef", "glRotatef",   "glScalef"};
  for (const char* Name : Names) {
    void* Next = kestrel::test::NextDefinition(Name);
    EXPECT_NE(Next, nullptr) << Name << " has no definition behind the executable's";
    Dl_info Info{};
    // This has to be an ASSERT: if dladdr fails, dli_fname is still null from the initialisation
    // above, and the strstr below would read through it. A null Next from the softer check before
    // also ends here.
    ASSERT_NE(dladdr(Next, &Info), 0) << Name;
    EXPECT_NE(std::strstr(Info.dli_fname, "libOpenGL"), nullptr)
        << Name << " is forwarded to " << Info.dli_fname;
  }
  // RTLD_DEFAULT searches in the normal lookup order, so equality means the first glBegin found by
  // name is the same one this executable calls.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "glBegin"), reinterpret_cast<void*>(&glBegin))
      << "the executable's glBegin must come first in the lookup order";
  // And the scene library binds to them: a light drawn without any context is recorded.
  TLight Light;
  Light.Draw();
  // Ten calls for the cross (colour, line width, begin, six vertices, end) and four for the point
  // (size, begin, vertex, end). A selected light would add four more.
  EXPECT_EQ(RecordedCalls().size(), 14u);
}

// --- WorldOrigin ------------------------------------------------------------------------------

TEST_F(DrawTest, WorldOriginFollowsThePlacement) {
  struct Case {
    const char* Name;
    Placement P;
    TVector3D Want;  // as the rule for the row states it
    // With 0, EXPECT_NEAR accepts only an equal value; the rows that pass through a sine or cosine
    // get 1e-6 instead.
    float Tolerance;
  };
  const Case Cases[] = {
      // A zero Center lands on Position exactly, whatever the rotations.
      {"center 0, no rotation", {{1.5f, -2, 3}, {0, 0, 0}, 0, 0, 0}, {1.5f, -2, 3}, 0},
      {"center 0, rotated", {{1.5f, -2, 3}, {0, 0, 0}, 33, -71, 190}, {1.5f, -2, 3}, 0},
      {"center 0, position 0", {{0, 0, 0}, {0, 0, 0}, 45, 45, 45}, {0, 0, 0}, 0},
      {"RotY 90, center (1,0,0)", {{0, 0, 0}, {1, 0, 0}, 0, 90, 0}, {0, 0, 1}, 1e-6f},
      {"RotZ 90, center (1,0,0), position (5,0,0)",
       {{5, 0, 0}, {1, 0, 0}, 0, 0, 90},
       {5, -1, 0},
       1e-6f},
      {"RotX 90, center (0,1,0)", {{0, 0, 0}, {0, 1, 0}, 90, 0, 0}, {0, 0, -1}, 1e-6f},
      {"RotY -90, center (0,0,1)", {{0, 0, 0}, {0, 0, 1}, 0, -90, 0}, {1, 0, 0}, 1e-6f},
  };
  for (const Case& C : Cases) {
    TSceneObj Obj;
    SetPlacement(Obj, C.P);
    // A starting value that no row expects, so a component that WorldOrigin leaves unwritten is
    // noticed even where the wanted result is 0.
    TVector3D V{7, 7, 7};
    Obj.WorldOrigin(V);
    EXPECT_NEAR(V.X, C.Want.X, C.Tolerance) << C.Name;
    EXPECT_NEAR(V.Y, C.Want.Y, C.Tolerance) << C.Name;
    EXPECT_NEAR(V.Z, C.Want.Z, C.Tolerance) << C.Name;
  }
}

TEST_F(DrawTest, WorldOriginMatchesThePlacementFormula) {
  const Placement Cases[] = {
      {{1, 2, 3}, {0.5f, -0.25f, 2}, 10, 20, 30},
      {{-4, 0, 9}, {3, 1, -1}, -45, 135, 60},
      {{0, 0, 0}, {-2, 5, 0.125f}, 180, -90, 270},
      {{100, -50, 25}, {10, 20, 30}, 1, 2, 3},
  };
  for (const Placement& P : Cases) {
    TSceneObj Obj;
    SetPlacement(Obj, P);
    TVector3D V;
    Obj.WorldOrigin(V);
    // The object's own origin is the zero vector, which scaling leaves at zero, so the default
    // Scale of Place is enough here.
    const D3 Want = Place(P, {0, 0, 0});
    EXPECT_NEAR(V.X, Want.X, 1e-4) << P.RotX << " " << P.RotY << " " << P.RotZ;
    EXPECT_NEAR(V.Y, Want.Y, 1e-4) << P.RotX << " " << P.RotY << " " << P.RotZ;
    EXPECT_NEAR(V.Z, Want.Z, 1e-4) << P.RotX << " " << P.RotY << " " << P.RotZ;
    // The result may be written into the object's own Position.
    TVector3D Before = V;
    // The output argument aliases an input field. If X were stored before all reads of Position
    // were finished, the sum could start from a half-updated position.
    Obj.WorldOrigin(Obj.Position);
    // Comparing bytes instead of using a tolerance is possible because both calls run the same
    // arithmetic on the same inputs; the first result was saved before Position was overwritten.
    EXPECT_EQ(std::memcmp(&Obj.Position, &Before, sizeof Before), 0)
        << "WorldOrigin into Position must read Position before writing it";
  }
}

// --- TLight::Draw -----------------------------------------------------------------------------

// The light's calls for a world origin O computed by the test. The cross endpoints are O plus
// the unit steps.
Calls LightCalls(TVector3D Position, D3 O, bool Selected) {
  // Offsets are added along the world axes, not the light's rotated axes: turning the light moves
  // the centre of the cross but does not tilt its arms.
  auto At = [&](double DX, double DY, double DZ) {
    return Vertex(D3{O.X + DX, O.Y + DY, O.Z + DZ});
  };
  // The cross is centred on the world origin O, while the small point sits on Position. The two
  // coincide when Center is zero, so only rows with a nonzero Center can tell them apart.
  Calls Want = {gl::Color(1, 1, 1), gl::LineWidth(1), gl::Begin(GL_LINES), At(-1, 0, 0),
                At(1, 0, 0),        At(0, -1, 0),     At(0, 1, 0),         At(0, 0, -1),
                At(0, 0, 1),        gl::End(),        gl::PointSize(5),    gl::Begin(GL_POINTS),
                Vertex(Position),   gl::End()};
  if (Selected) {
    for (const TGLCall& C : {gl::PointSize(15), gl::Begin(GL_POINTS), At(0, 0, 0), gl::End()}) {
      Want.push_back(C);
    }
  }
  return Want;
}

TEST_F(DrawTest, LightCallSequences) {
  struct Case {
    const char* Name;
    Placement P;
    bool Selected;
    float Tolerance;  // 0: every coordinate is exact in single precision
  };
  const Case Cases[] = {
      {"unselected at (1,2,3)", {{1, 2, 3}, {0, 0, 0}, 0, 0, 0}, false, 0},
      {"selected at (1,2,3)", {{1, 2, 3}, {0, 0, 0}, 0, 0, 0}, true, 0},
      {"unselected, origin away from position", {{5, 0, 0}, {1, 0, 0}, 0, 0, 90}, false, 1e-6f},
      // The big point goes on the world origin (5,-1,0), the small one on Position.
      {"selected, origin away from position", {{5, 0, 0}, {1, 0, 0}, 0, 0, 90}, true, 1e-6f},
      {"selected, all rotations", {{-3, 4, 0.5f}, {1, 2, -2}, 25, -40, 75}, true, 1e-5f},
  };
  for (const Case& C : Cases) {
    // SetUp clears the recording once per test, so without this each row would be compared with
    // its own calls preceded by those of earlier rows.
    ClearCalls();
    TLight Light;
    SetPlacement(Light, C.P);
    Light.SetFlag(FlagSelected, C.Selected);
    Light.Draw();
    EXPECT_TRUE(SameCalls(RecordedCalls(),
                          LightCalls(C.P.Position, Place(C.P, {0, 0, 0}), C.Selected), C.Tolerance))
        << C.Name;
  }
}

// --- TShape::Draw -----------------------------------------------------------------------------

const TVector3D kVertices[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Each corner has a different normal, so a normal taken from the wrong index shows up in the
// comparison. None equals kFlatNormal or kSmoothNormal, which makes the source of every recorded
// normal recognisable.
const TVector3D kNormals[] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0.6f, 0, 0.8f}, {1, 0, 0}};
const TVector3D kSmoothNormal = {9, 9, 9};  // must never be sent for a sound smooth facet
const TVector3D kFlatNormal = {0, 0, -1};

std::unique_ptr<TVectorArray> Vectors(std::initializer_list<TVector3D> Items) {
  auto A = std::make_unique<TVectorArray>();
  for (const TVector3D& V : Items) A->Add(&V);
  return A;
}

std::unique_ptr<TIntArray> Ints(std::initializer_list<int32_t> Items) {
  auto A = std::make_unique<TIntArray>();
  for (const int32_t I : Items) A->Add(&I);
  return A;
}

// Takes ownership of Indices. Null is allowed and makes a facet without an index array, which Draw
// must skip, unlike an empty array, which still gives a begin/end pair.
std::unique_ptr<TFacet> Facet(std::unique_ptr<TIntArray> Indices, TVector3D Normal, uint8_t Flat) {
  auto F = std::make_unique<TFacet>();
  F->Indices = std::move(Indices);
  F->Normal = Normal;
  F->Flat = Flat;
  return F;
}
std::unique_ptr<TFacet> Smooth(std::initializer_list<int32_t> I) {
  return Facet(Ints(I), kSmoothNormal, 0);
}
std::unique_ptr<TFacet> Flat(std::initializer_list<int32_t> I, uint8_t Flag = 1) {
  return Facet(Ints(I), kFlatNormal, Flag);
}

// A container holding exactly Items, nulls included.
std::unique_ptr<TContainer> Container(std::vector<std::unique_ptr<TStoredObj>> Items) {
  auto C = std::make_unique<TContainer>();
  // The slots must exist before they are assigned. Filling them by index keeps null entries in
  // place, so a case can put a null between two real facets.
  C->SetCount(static_cast<int32_t>(Items.size()));
  for (std::size_t I = 0; I < Items.size(); ++I) C->Items[I] = std::move(Items[I]);
  return C;
}
template <class... T>
std::unique_ptr<TContainer> Facets(std::unique_ptr<T>... Items) {
  // The items are collected in a vector because unique_ptr cannot be moved out of an
  // initializer_list. Any stored object converts, not just facets, and calling with no arguments
  // gives a container of count 0.
  std::vector<std::unique_ptr<TStoredObj>> V;
  (V.push_back(std::move(Items)), ...);
  return Container(std::move(V));
}

// The zero in Center.Y is useful: it exercises the sign of zero in the translation that Prelude
// expects.
const Placement kShapePlacement = {{1, 2, 3}, {0.5f, 0, -1}, 10, 20, 30};

// The standard shape: a smooth triangle, a flat triangle, an empty facet.
std::unique_ptr<TShape> MakeShape() {
  auto S = std::make_unique<TShape>();
  SetPlacement(*S, kShapePlacement);
  S->Scale = {2, 3, 4};
  S->Vertices = Vectors({kVertices[0], kVertices[1], kVertices[2], kVertices[3]});
  S->Normals = Vectors({kNormals[0], kNormals[1], kNormals[2], kNormals[3]});
  S->Facets = Facets(Smooth({0, 1, 2}), Flat({0, 2, 3}), Smooth({}));
  // The four alpha values 0.9, -1, 7 and 0.25 all differ from the Opacity of 0.5, so a stored
  // alpha that reached OpenGL unchanged would be seen in every colour.
  S->Ambient = {0.1f, 0.2f, 0.3f, 0.9f};
  S->Diffuse = {0.4f, 0.5f, 0.6f, -1};
  S->Specular = {0.7f, 0.8f, 0.9f, 7};
  S->Emission = {0, 0.1f, 0.2f, 0.25f};
  S->Shininess = 32;
  S->Opacity = 0.5f;
  return S;
}

// Everything up to the first facet, from the shape's fields as they are before Draw.
Calls Prelude(const TShape& S, bool Selected) {
  // Replaces the stored alpha by Opacity in a copy, leaving the shape itself untouched for the
  // Draw that follows.
  auto WithAlpha = [&](std::array<float, 4> C) { return std::array{C[0], C[1], C[2], S.Opacity}; };
  Calls Want = {gl::Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, WithAlpha(S.Ambient)),
                gl::Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, WithAlpha(S.Diffuse)),
                gl::Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, WithAlpha(S.Specular)),
                gl::Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, WithAlpha(S.Emission)),
                gl::Materialf(GL_FRONT_AND_BACK, GL_SHININESS, S.Shininess)};
  // The selection point comes before glPushMatrix, so its vertex is Position itself, not a point
  // in the shape's local coordinates.
  if (Selected) {
    for (const TGLCall& C : {gl::Color(1, 1, 1), gl::PointSize(5), gl::Begin(GL_POINTS),
                             Vertex(S.Position), gl::End()}) {
      Want.push_back(C);
    }
  }
  // 0 - Center: a zero component is +0.
  const TVector3D Back{0.0f - S.Center.X, 0.0f - S.Center.Y, 0.0f - S.Center.Z};
  // OpenGL multiplies each new matrix on the right, so the last call acts on a vertex first:
  // scale, minus Center, X, Y, Z rotation, then Position. This is the same order as in Place. The
  // matching glPopMatrix is added by the test after the facets.
  for (const TGLCall& C :
       {gl::PushMatrix(), gl::Translate(S.Position.X, S.Position.Y, S.Position.Z),
        gl::Rotate(S.RotZ, 0, 0, 1), gl::Rotate(S.RotY, 0, 1, 0), gl::Rotate(S.RotX, 1, 0, 0),
        gl::Translate(Back.X, Back.Y, Back.Z), gl::Scale(S.Scale.X, S.Scale.Y, S.Scale.Z),
        gl::PolygonMode(GL_FRONT_AND_BACK, Selected ? GL_LINE : GL_FILL), gl::CullFace(GL_BACK)}) {
    Want.push_back(C);
  }
  return Want;
}

// One polygon: glBegin, (normal, vertex) per corner, glEnd.
Calls Polygon(std::initializer_list<std::pair<TVector3D, TVector3D>> Corners) {
  Calls C = {gl::Begin(GL_POLYGON)};
  // The normal goes first because glVertex uses the normal that is current when it is called. With
  // no corners only the begin/end pair remains, which is what an empty facet draws.
  for (const auto& [N, V] : Corners) {
    C.push_back(Normal(N));
    C.push_back(Vertex(V));
  }
  C.push_back(gl::End());
  return C;
}
Calls Join(std::initializer_list<Calls> Parts) {
  Calls All;
  for (const Calls& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

const auto& V = kVertices;
const auto& N = kNormals;
// These constants are built at start-up from the arrays above. Initialisation follows the order of
// definition within a file, so they must stay below kVertices, kNormals and the two facet normals.
const Calls kSmoothTriangle = Polygon({{N[0], V[0]}, {N[1], V[1]}, {N[2], V[2]}});
const Calls kFlatTriangle =
    Polygon({{kFlatNormal, V[0]}, {kFlatNormal, V[2]}, {kFlatNormal, V[3]}});
const Calls kEmptyPolygon = Polygon({});

// An array whose items a stream gave another size: raw items of ItemSize bytes.
template <class A>
std::unique_ptr<A> Raw(int32_t ItemSize, std::vector<std::vector<uint8_t>> Items) {
  auto Array = std::make_unique<A>();
  // Set before the first Add, so that the items go in at the size under test. Each inner vector
  // must hold at least ItemSize bytes.
  Array->ItemSize = ItemSize;
  for (const auto& Item : Items) Array->Add(Item.data());
  return Array;
}
std::vector<uint8_t> Bytes(std::initializer_list<float> Floats) {
  std::vector<uint8_t> B(Floats.size() * 4);
  std::memcpy(B.data(), std::data(Floats), B.size());
  return B;
}

TEST_F(DrawTest, ShapeCallSequences) {
  struct Case {
    const char* Name;
    bool Selected;
    // May be null, which leaves the standard shape as it is; the loop tests for that before
    // calling, since invoking an empty std::function throws.
    std::function<void(TShape&)> Change;  // applied to the standard shape
    Calls Facets;                         // what comes between glCullFace and glPopMatrix
  };
  const Case Cases[] = {
      {"unselected", false, nullptr, Join({kSmoothTriangle, kFlatTriangle, kEmptyPolygon})},
      {"selected", true, nullptr, Join({kSmoothTriangle, kFlatTriangle, kEmptyPolygon})},
      {"flat facet only", false,
       [](TShape& S) {
         S.Facets = Facets(Flat({0, 2, 3}));
       },
       kFlatTriangle},
      {"any nonzero Flat is flat", false,
       [](TShape& S) {
         S.Facets = Facets(Flat({0, 2, 3}, 0x80));
       },
       kFlatTriangle},
      {"smooth facet only", false,
       [](TShape& S) {
         S.Facets = Facets(Smooth({0, 1, 2}));
       },
       kSmoothTriangle},
      {"a quad, indices in their order", false,
       [](TShape& S) {
         S.Facets = Facets(Smooth({3, 2, 1, 0}));
       },
       Polygon({{N[3], V[3]}, {N[2], V[2]}, {N[1], V[1]}, {N[0], V[0]}})},
      {"empty facet", false, [](TShape& S) { S.Facets = Facets(Smooth({})); }, kEmptyPolygon},
      {"empty Facets", false, [](TShape& S) { S.Facets = Facets(); }, {}},
      {"selected, empty Facets", true, [](TShape& S) { S.Facets = Facets(); }, {}},
      {"flat facet with empty Normals", false,
       [](TShape& S) {
         S.Normals = Vectors({});
         S.Facets = Facets(Flat({0, 2, 3}));
       },
       kFlatTriangle},
      // Damaged shapes: what is sound is drawn, nothing null or foreign is followed.
      {"no Facets", false, [](TShape& S) { S.Facets.reset(); }, {}},
      {"null facet item is skipped", false,
       [](TShape& S) {
         // The null is written as a typed unique_ptr because Facets deduces its element types, and
         // a bare nullptr has none to deduce.
         S.Facets = Facets(Smooth({0, 1, 2}), std::unique_ptr<TFacet>(), Flat({0, 2, 3}));
       },
       Join({kSmoothTriangle, kFlatTriangle})},
      {"foreign facet items are skipped", false,
       [](TShape& S) {
         S.Facets = Facets(Ints({0, 1, 2}), Flat({0, 2, 3}), std::make_unique<TShape>());
       },
       kFlatTriangle},
      {"facet without Indices is skipped", false,
       [](TShape& S) {
         S.Facets = Facets(Facet(nullptr, kFlatNormal, 1), Smooth({0, 1, 2}),
                           Facet(nullptr, kSmoothNormal, 0));
       },
       kSmoothTriangle},
      {"no Vertices: every corner is left out", false, [](TShape& S) { S.Vertices.reset(); },
       Join({kEmptyPolygon, kEmptyPolygon, kEmptyPolygon})},
      {"no Normals: smooth facets take the facet normal", false,
       [](TShape& S) { S.Normals.reset(); },
       Join({Polygon({{kSmoothNormal, V[0]}, {kSmoothNormal, V[1]}, {kSmoothNormal, V[2]}}),
             kFlatTriangle, kEmptyPolygon})},
      {"indices outside Vertices leave their corner out", false,
       [](TShape& S) {
         // Only 0, 1 and 2 lie within the four vertices. The negative, the one-past-the-end and
         // the extreme values drop out, and the remaining corners still form one polygon.
         S.Facets = Facets(Smooth({-1, 0, 4, 1, std::numeric_limits<int32_t>::min(), 2,
                                   std::numeric_limits<int32_t>::max()}),
                           Flat({4, 3}));
       },
       Join({kSmoothTriangle, Polygon({{kFlatNormal, V[3]}})})},
      {"index outside Normals takes the facet normal", false,
       [](TShape& S) {
         // Valid normal indices are now 0 and 1. Corner 2 keeps its vertex and takes the facet's
         // own (9,9,9), so a bad normal index, unlike a bad vertex index, does not remove the
         // corner.
         S.Normals = Vectors({N[0], N[1]});
       },
       Join({Polygon({{N[0], V[0]}, {N[1], V[1]}, {kSmoothNormal, V[2]}}), kFlatTriangle,
             kEmptyPolygon})},
      {"8-byte vertex items: the rest of the vector is 0", false,
       [](TShape& S) {
         // Three items of two floats each. Index 2 gives (9,10,0), index 0 gives (5,6,0), and
         // index 3 is now past the end, so its corner is dropped.
         S.Vertices = Raw<TVectorArray>(8, {Bytes({5, 6}), Bytes({7, 8}), Bytes({9, 10})});
         S.Facets = Facets(Flat({2, 0, 3}));
       },
       Polygon({{kFlatNormal, {9, 10, 0}}, {kFlatNormal, {5, 6, 0}}})},
      {"16-byte normal items: the first 12 bytes", false,
       [](TShape& S) {
         // The fourth float of each item is ignored, and the stride is 16 bytes: item 1 starts at
         // 5, not at 4. Index 2 has no normal here and falls back to the facet normal.
         S.Normals = Raw<TVectorArray>(16, {Bytes({1, 2, 3, 4}), Bytes({5, 6, 7, 8})});
         S.Facets = Facets(Smooth({1, 0, 2}));
       },
       Polygon({{{5, 6, 7}, V[1]}, {{1, 2, 3}, V[0]}, {kSmoothNormal, V[2]}})},
      {"2-byte index items: the low bytes, the rest 0", false,
       [](TShape& S) {
         auto F = std::make_unique<TFacet>();
         F->Flat = 1;
         F->Normal = kFlatNormal;
         // Bytes FF FF widen to 65535, not to -1, because the missing upper bytes are zero. Either
         // value is out of range, so that corner is left out and corners 3 and 1 remain.
         F->Indices = Raw<TIntArray>(2, {{3, 0}, {0xFF, 0xFF}, {1, 0}});  // 3, 65535, 1
         S.Facets = Facets(std::move(F));
       },
       Polygon({{kFlatNormal, V[3]}, {kFlatNormal, V[1]}})},
      {"8-byte index items: the first 4 bytes", false,
       [](TShape& S) {
         auto F = std::make_unique<TFacet>();
         // Flat is left at its default, and the expected polygon uses per-vertex normals, so this
         // row also relies on a new facet being smooth. The 9s and 1s in the upper halves must not
         // affect the indices.
         F->Indices = Raw<TIntArray>(8, {{2, 0, 0, 0, 9, 9, 9, 9}, {0, 0, 0, 0, 1, 1, 1, 1}});
         F->Normal = kSmoothNormal;
         S.Facets = Facets(std::move(F));
       },
       Polygon({{N[2], V[2]}, {N[0], V[0]}})},
  };
  for (const Case& C : Cases) {
    ClearCalls();
    auto S = MakeShape();
    S->SetFlag(FlagSelected, C.Selected);
    if (C.Change) C.Change(*S);
    // Built after Change, so it follows the altered shape, and before Draw, which writes to the
    // colour fields.
    const Calls Want = Join({Prelude(*S, C.Selected), C.Facets, {gl::PopMatrix()}});
    S->Draw();
    EXPECT_TRUE(SameCalls(RecordedCalls(), Want)) << C.Name;
  }
}

TEST_F(DrawTest, ShapeSendsOpacityAsAlphaAndKeepsZeroAfterwards) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float OldAlpha[4];  // Ambient, Diffuse, Specular, Emission before Draw
    float Opacity;
  };
  const Case Cases[] = {
      {{0, 0, 0, 0}, 1},
      {{1, 1, 1, 1}, 0},
      {{0.9f, -1, 7, 0.25f}, 0.5f},
      {{kNaN, kInf, -0.0f, 2}, 0.25f},
      {{0, 0, 0, 0}, kNaN},
      {{0.3f, 0.3f, 0.3f, 0.3f}, -kInf},
  };
  for (const Case& C : Cases) {
    ClearCalls();
    auto S = MakeShape();
    // Listed in the order in which Draw sends them, so one index serves both the recorded call and
    // the field.
    std::array<float, 4>* Colours[] = {&S->Ambient, &S->Diffuse, &S->Specular, &S->Emission};
    for (int I = 0; I < 4; ++I) (*Colours[I])[3] = C.OldAlpha[I];
    S->Opacity = C.Opacity;
    S->Draw();
    const Calls& Got = RecordedCalls();
    // The loop below indexes the first four calls, so a shorter recording has to stop the test
    // here.
    ASSERT_GE(Got.size(), 4u);
    for (int I = 0; I < 4; ++I) {
      EXPECT_EQ(Got[std::size_t(I)].Name, "glMaterialfv");
      // Bits are compared because NaN is unequal to itself, and one row uses NaN as Opacity. The
      // value comes from the recorded floats: by now the field behind the pointer holds 0 again.
      EXPECT_EQ(std::bit_cast<uint32_t>(Got[std::size_t(I)].Floats[3]),
                std::bit_cast<uint32_t>(C.Opacity))
          << "colour " << I << " must reach OpenGL with Opacity " << C.Opacity << " as alpha";
      // The bit pattern 0 is +0 alone; an ordinary comparison would also accept -0.
      EXPECT_EQ(std::bit_cast<uint32_t>((*Colours[I])[3]), 0u)
          << "colour " << I << " must hold +0 as alpha after Draw";
    }
  }
}

TEST_F(DrawTest, ShapeReadsVectorsInPlace) {
  // The vertex and normal pointers given to OpenGL point into the arrays (smooth) and at the
  // facet's own Normal (flat): nothing is copied for sound 12-byte items.
  auto S = MakeShape();
  S->Draw();
  const auto* VBegin = reinterpret_cast<const std::byte*>(S->Vertices->Data.get());
  const auto* NBegin = reinterpret_cast<const std::byte*>(S->Normals->Data.get());
  // Item 1 is the flat triangle in the facet list made by MakeShape. The cast is unchecked, so
  // reordering that list would require changing this index.
  const auto* FlatNormal = &static_cast<TFacet*>(S->Facets->GetItem(1))->Normal;
  int Vertices = 0, SmoothNormals = 0, FlatNormals = 0;
  for (const TGLCall& C : RecordedCalls()) {
    const auto* P = static_cast<const std::byte*>(C.Pointer);
    // Only addresses are compared. The four vertices span 48 bytes, so a pointer to a temporary
    // copy falls outside the range and is not counted.
    if (C.Name == "glVertex3fv" && P >= VBegin && P < VBegin + 4 * sizeof(TVector3D)) ++Vertices;
    if (C.Name == "glNormal3fv" && P >= NBegin && P < NBegin + 4 * sizeof(TVector3D)) {
      ++SmoothNormals;
    }
    if (C.Name == "glNormal3fv" && C.Pointer == FlatNormal) ++FlatNormals;
  }
  // Two triangles of three corners each; the empty facet adds none, and the shape is unselected,
  // so there is no extra vertex for Position.
  EXPECT_EQ(Vertices, 6);
  EXPECT_EQ(SmoothNormals, 3);
  EXPECT_EQ(FlatNormals, 3);
}

TEST_F(DrawTest, BaseSceneObjectDrawsNothing) {
  TSceneObj Obj;
  // Selection makes lights and shapes draw an extra point, so it is switched on here to show that
  // the base class does not.
  Obj.SetFlag(FlagSelected, true);
  Obj.Draw();
  EXPECT_TRUE(RecordedCalls().empty());
}

}  // namespace
