// SPDX-License-Identifier: Apache-2.0
// Drawing of scene objects with OpenGL 1.1 immediate mode and the world-origin computation.
//
// Drawing goes into whatever context and state the host has made current. It calls only
// glBegin, glEnd, glVertex3fv, glNormal3fv, glColor3f, glLineWidth, glPointSize, glMaterialfv,
// glMaterialf, glPolygonMode, glCullFace, glPushMatrix, glPopMatrix, glTranslatef, glRotatef
// and glScalef, and leaves behind what it set:
//   light : current colour white, line width 1, point size 5 (15 when selected); the matrix
//           stack is not touched.
//   shape : the material of both faces (alpha of the four colours = Opacity), polygon mode of
//           both faces (GL_LINE when selected, else GL_FILL), cull-face mode GL_BACK; when
//           selected also colour white and point size 5. The matrix is pushed and popped.
//
// A shape's parts may be missing or damaged (a stream can deliver anything). Drawing never
// follows a null or foreign reference and draws what is sound:
//   - no Facets: material, selection point, matrix push/pop and modes as usual, no polygons;
//   - a Facets item that is null or not a TFacet, or a facet without Indices: that facet is
//     skipped entirely (no glBegin/glEnd);
//   - an index outside Vertices (or no Vertices at all): that corner is skipped, its normal
//     included, so the polygon has fewer corners (an empty glBegin/glEnd when none is left);
//   - a smooth facet's index outside Normals (or no Normals): the facet's own Normal is sent;
//   - an array whose ItemSize a stream changed: items are read through GetInt/GetVector, which
//     copy at most one item of their own type; a shorter item leaves the rest zero.
// Drawing allocates nothing and reports nothing.
#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "Scene3D.h"

static_assert(sizeof(GLfloat) == sizeof(float));
// TVector3D is three packed singles starting at X, so its address is what glVertex3fv and
// glNormal3fv take.
static_assert(offsetof(TVector3D, X) == 0 && offsetof(TVector3D, Y) == sizeof(float) &&
              offsetof(TVector3D, Z) == 2 * sizeof(float));

namespace kestrel {
namespace {

const GLfloat* Coords(const TVector3D& V) { return &V.X; }

// The items an array's block really holds: Count, but never below 0 or beyond Capacity, so a
// count that went wrong cannot lead a read past the block.
int32_t Items(const TArray& A) { return std::clamp(A.Count, 0, std::max(A.Capacity, 0)); }

// Reads the vectors of a TVectorArray by index. When the array holds 12-byte items (every array
// the library writes) they are handed to OpenGL in place: that is bit for bit what GetVector
// would copy, without the copy. Any other item size goes through GetVector into a scratch.
class TVectorReader {
 public:
  explicit TVectorReader(const TVectorArray* Array)
      : Array_(Array),
        Count_(Array && Array->Data && Array->ItemSize > 0 ? Items(*Array) : 0),
        Direct_(Count_ > 0 && Array->ItemSize == static_cast<int32_t>(sizeof(TVector3D))
                    ? Array->Data.get()
                    : nullptr) {}

  // The three singles of item K, or null when K lies outside the array.
  const GLfloat* At(int32_t K, TVector3D& Scratch) const {
    if (static_cast<uint32_t>(K) >= static_cast<uint32_t>(Count_)) return nullptr;
    if (Direct_) {
      return reinterpret_cast<const GLfloat*>(Direct_ + std::size_t(K) * sizeof(TVector3D));
    }
    Scratch = TVector3D{};
    Array_->GetVector(K, Scratch);
    return Coords(Scratch);
  }

 private:
  const TVectorArray* Array_;
  int32_t Count_;  // 0 for a missing array, so every index lies outside
  const std::byte* Direct_;
};

// Sends the corners of one facet: for each index its normal, then its vertex. The index is read
// once per corner and serves both the normal and the vertex.
template <bool Flat, class IndexAt>
void SendCorners(int32_t Count, IndexAt Index, const TFacet& Facet, const TVectorReader& Vertices,
                 const TVectorReader& Normals) {
  TVector3D VertexScratch;
  TVector3D NormalScratch;
  for (int32_t J = 0; J < Count; ++J) {
    const int32_t K = Index(J);
    const GLfloat* Vertex = Vertices.At(K, VertexScratch);
    if (!Vertex) continue;  // nothing sound to place here: the corner is left out
    if constexpr (Flat) {
      glNormal3fv(Coords(Facet.Normal));
    } else {
      const GLfloat* Normal = Normals.At(K, NormalScratch);
      glNormal3fv(Normal ? Normal : Coords(Facet.Normal));
    }
    glVertex3fv(Vertex);
  }
}

template <bool Flat>
void SendFacet(const TIntArray& Indices, const TFacet& Facet, const TVectorReader& Vertices,
               const TVectorReader& Normals) {
  const int32_t Count = Items(Indices);
  if (Indices.ItemSize == static_cast<int32_t>(sizeof(int32_t)) && Indices.Data) {
    // 4-byte items are read in place, as GetInt would read them.
    const std::byte* Data = Indices.Data.get();
    SendCorners<Flat>(
        Count,
        [Data](int32_t J) {
          int32_t K;
          std::memcpy(&K, Data + std::size_t(J) * sizeof K, sizeof K);
          return K;
        },
        Facet, Vertices, Normals);
  } else {
    SendCorners<Flat>(
        Count, [&Indices](int32_t J) { return Indices.GetInt(J); }, Facet, Vertices, Normals);
  }
}

// The item as a facet, or null for a null item or an object of another class. A facet of
// exactly class TFacet, the usual case, is recognised by its type alone; dynamic_cast, which
// costs more than drawing a small facet, is left for the rest.
const TFacet* AsFacet(const TStoredObj* Item) {
  if (!Item) return nullptr;
  if (typeid(*Item) == typeid(TFacet)) return static_cast<const TFacet*>(Item);
  return dynamic_cast<const TFacet*>(Item);
}

}  // namespace
}  // namespace kestrel

void TSceneObj::WorldOrigin(TVector3D& V) const {
  // RotationY turns against the right-hand rule, so the negated angle gives the turn that
  // glRotatef(RotY, 0, 1, 0) makes. Scaling plays no part: the origin is its own fixed point.
  TMatrix4 M;
  TMatrix4 R;
  RotationZ(M, RotZ);
  RotationY(R, -RotY);
  MulMatrix(M, R, M);
  RotationX(R, RotX);
  MulMatrix(M, R, M);
  TVector3D P;
  SetVector(P, 0, 0, 0);
  SubVector(P, Center);
  // Built in a local so that V may be one of this object's own fields.
  TVector3D Origin;
  TransformPoint(M, P, Origin);
  AddVector(Origin, Position);
  V = Origin;
}

void TLight::Draw() {
  glColor3f(1, 1, 1);
  glLineWidth(1);
  TVector3D O;
  WorldOrigin(O);
  // A cross of three segments of length 2 centred on the world origin, along the current
  // axes (the light's rotations move the origin but do not turn the cross). The endpoints
  // come from successive additions, so they carry single-precision rounding.
  glBegin(GL_LINES);
  TVector3D A = O;
  TVector3D B = O;
  AddXYZ(A, -1, 0, 0);
  AddXYZ(B, 1, 0, 0);
  glVertex3fv(kestrel::Coords(A));
  glVertex3fv(kestrel::Coords(B));
  AddXYZ(A, 1, -1, 0);
  AddXYZ(B, -1, 1, 0);
  glVertex3fv(kestrel::Coords(A));
  glVertex3fv(kestrel::Coords(B));
  AddXYZ(A, 0, 1, -1);
  AddXYZ(B, 0, -1, 1);
  glVertex3fv(kestrel::Coords(A));
  glVertex3fv(kestrel::Coords(B));
  glEnd();
  glPointSize(5);
  glBegin(GL_POINTS);
  glVertex3fv(kestrel::Coords(Position));
  glEnd();
  if (TestFlag(FlagSelected)) {
    glPointSize(15);
    glBegin(GL_POINTS);
    glVertex3fv(kestrel::Coords(O));
    glEnd();
  }
}

void TShape::Draw() {
  // OpenGL gets Opacity as the alpha of all four colours; the shape itself keeps 0 there
  // afterwards, and that is what a later Save stores.
  Ambient[3] = Opacity;
  Diffuse[3] = Opacity;
  Specular[3] = Opacity;
  Emission[3] = Opacity;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, Ambient.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, Diffuse.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, Specular.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, Emission.data());
  // OpenGL takes a shininess of 0 to 128 only (anything else is an error and nothing is set):
  // one outside is drawn as the nearest end, a NaN as 0. The shape keeps its own value.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
              !(Shininess >= 0) ? 0.0f
              : Shininess > 128 ? 128.0f
                                : Shininess);
  Ambient[3] = 0;
  Diffuse[3] = 0;
  Specular[3] = 0;
  Emission[3] = 0;

  const bool Selected = TestFlag(FlagSelected);
  if (Selected) {
    // Marks the pivot in the caller's coordinates, before the shape's own transformation.
    glColor3f(1, 1, 1);
    glPointSize(5);
    glBegin(GL_POINTS);
    glVertex3fv(kestrel::Coords(Position));
    glEnd();
  }

  glPushMatrix();
  glTranslatef(Position.X, Position.Y, Position.Z);
  glRotatef(RotZ, 0, 0, 1);
  glRotatef(RotY, 0, 1, 0);
  glRotatef(RotX, 1, 0, 0);
  // 0 - Center rather than -Center: a zero component goes to OpenGL as +0.
  TVector3D Back;
  SetVector(Back, 0, 0, 0);
  SubVector(Back, Center);
  glTranslatef(Back.X, Back.Y, Back.Z);
  glScalef(Scale.X, Scale.Y, Scale.Z);
  glPolygonMode(GL_FRONT_AND_BACK, Selected ? GL_LINE : GL_FILL);
  glCullFace(GL_BACK);

  if (Facets) {
    const kestrel::TVectorReader VertexReader(Vertices.get());
    const kestrel::TVectorReader NormalReader(Normals.get());
    // The slots 0 .. Count - 1, read directly: GetItem would check the range of every index
    // again (and report nothing for these).
    const std::size_t Count =
        std::min(static_cast<std::size_t>(std::max(Facets->Count, 0)), Facets->Items.size());
    for (std::size_t I = 0; I < Count; ++I) {
      const TFacet* Facet = kestrel::AsFacet(Facets->Items[I].get());
      if (!Facet || !Facet->Indices) continue;
      glBegin(GL_POLYGON);
      if (Facet->Flat != 0) {
        kestrel::SendFacet<true>(*Facet->Indices, *Facet, VertexReader, NormalReader);
      } else {
        kestrel::SendFacet<false>(*Facet->Indices, *Facet, VertexReader, NormalReader);
      }
      glEnd();
    }
  }

  glPopMatrix();
}
