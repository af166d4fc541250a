// SPDX-License-Identifier: Apache-2.0
// The shape both drawing benchmarks draw: a grid of 1000 x 1000 vertices (1,000,000) in quads,
// flat and smooth facets in a checkerboard, built as a stream would load it (every array at
// capacity = count), and the same indices and vectors as plain arrays for the baseline loops.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Scene3D.h"

namespace kestrel::bench {

constexpr int32_t kGridSide = 1000;  // vertices along each side
constexpr int32_t kGridVertices = kGridSide * kGridSide;
constexpr int32_t kGridFacets = (kGridSide - 1) * (kGridSide - 1);
constexpr int64_t kGridCorners = int64_t{kGridFacets} * 4;

// The same content as plain arrays: facet F has corners Indices[4F .. 4F + 3].
struct TPlainGrid {
  std::vector<TVector3D> Vertices;
  std::vector<TVector3D> Normals;
  std::vector<int32_t> Indices;
  std::vector<TVector3D> FacetNormals;
  std::vector<uint8_t> Flat;
};

inline TPlainGrid MakePlainGrid() {
  TPlainGrid G;
  G.Vertices.reserve(kGridVertices);
  G.Normals.reserve(kGridVertices);
  for (int32_t J = 0; J < kGridSide; ++J) {
    for (int32_t I = 0; I < kGridSide; ++I) {
      const float X = static_cast<float>(I) / (kGridSide - 1) * 2 - 1;
      const float Y = static_cast<float>(J) / (kGridSide - 1) * 2 - 1;
      G.Vertices.push_back({X, Y, 0.1f * X * Y});
      G.Normals.push_back({-0.1f * Y, -0.1f * X, 1});
    }
  }
  for (int32_t J = 0; J + 1 < kGridSide; ++J) {
    for (int32_t I = 0; I + 1 < kGridSide; ++I) {
      const int32_t V = J * kGridSide + I;
      for (const int32_t K : {V, V + 1, V + 1 + kGridSide, V + kGridSide}) G.Indices.push_back(K);
      G.FacetNormals.push_back({0, 0, 1});
      G.Flat.push_back(static_cast<uint8_t>((I + J) % 2));
    }
  }
  return G;
}

inline std::unique_ptr<TVectorArray> ToArray(const std::vector<TVector3D>& V) {
  auto A = std::make_unique<TVectorArray>();
  A->SetCount(static_cast<int32_t>(V.size()));
  for (int32_t I = 0; I < A->Count; ++I) A->SetItem(I, &V[static_cast<std::size_t>(I)]);
  return A;
}

inline std::unique_ptr<TShape> MakeGridShape(const TPlainGrid& G) {
  auto S = std::make_unique<TShape>();
  S->Vertices = ToArray(G.Vertices);
  S->Normals = ToArray(G.Normals);
  S->Facets = std::make_unique<TContainer>();
  S->Facets->SetCount(kGridFacets);
  for (int32_t F = 0; F < kGridFacets; ++F) {
    auto Facet = std::make_unique<TFacet>();
    Facet->Indices = std::make_unique<TIntArray>();
    Facet->Indices->SetCount(4);
    for (int32_t K = 0; K < 4; ++K) {
      Facet->Indices->SetItem(K, &G.Indices[static_cast<std::size_t>(4 * F + K)]);
    }
    Facet->Normal = G.FacetNormals[static_cast<std::size_t>(F)];
    Facet->Flat = G.Flat[static_cast<std::size_t>(F)];
    S->Facets->Items[static_cast<std::size_t>(F)] = std::move(Facet);
  }
  S->Scale = {1, 1, 1};
  S->Diffuse = {0.8f, 0.6f, 0.4f, 0};
  S->Opacity = 1;
  return S;
}

// The calls TShape::Draw makes for the same shape, gathered from the plain arrays.
inline void DrawPlain(const TPlainGrid& G, TShape& S) {
  S.Ambient[3] = S.Diffuse[3] = S.Specular[3] = S.Emission[3] = S.Opacity;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, S.Ambient.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, S.Diffuse.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, S.Specular.data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, S.Emission.data());
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, S.Shininess);
  S.Ambient[3] = S.Diffuse[3] = S.Specular[3] = S.Emission[3] = 0;
  glPushMatrix();
  glTranslatef(S.Position.X, S.Position.Y, S.Position.Z);
  glRotatef(S.RotZ, 0, 0, 1);
  glRotatef(S.RotY, 0, 1, 0);
  glRotatef(S.RotX, 1, 0, 0);
  glTranslatef(-S.Center.X, -S.Center.Y, -S.Center.Z);
  glScalef(S.Scale.X, S.Scale.Y, S.Scale.Z);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glCullFace(GL_BACK);
  const int32_t* Index = G.Indices.data();
  for (std::size_t F = 0; F < G.Flat.size(); ++F, Index += 4) {
    glBegin(GL_POLYGON);
    for (int K = 0; K < 4; ++K) {
      const int32_t I = Index[K];
      glNormal3fv(G.Flat[F] ? &G.FacetNormals[F].X : &G.Normals[static_cast<std::size_t>(I)].X);
      glVertex3fv(&G.Vertices[static_cast<std::size_t>(I)].X);
    }
    glEnd();
  }
  glPopMatrix();
}

}  // namespace kestrel::bench
