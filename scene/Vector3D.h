// SPDX-License-Identifier: Apache-2.0
// Vectors and 4 x 4 matrices of the scene model, single precision, angles in degrees.
//
// Operands passed by value are copied before the result is written, so a result may be the
// same variable as an operand (MulMatrix(A, B, A), TransformPoint(M, P, P)). No operation
// reports or faults: a division by zero gives infinite or NaN components.
#pragma once

#include <cmath>

#include "Cxx20.h"

// A point or direction. Written raw into many stored forms: 12 bytes, X at 0, Y at 4, Z at 8,
// little-endian, no padding.
struct TVector3D {
  float X;
  float Y;
  float Z;
};
static_assert(sizeof(TVector3D) == 12, "TVector3D is stored raw as 12 bytes");

// Entry (i, j), row i and column j, is M[4 * i + j]. Points are column vectors multiplied on
// the right, so an affine matrix keeps its translation in column 3 and row 3 gives w.
// Never stored; lives on its users' stacks.
struct TMatrix4 {
  float M[16];

  float& operator()(int I, int J) { return M[4 * I + J]; }
  float operator()(int I, int J) const { return M[4 * I + J]; }
};
static_assert(sizeof(TMatrix4) == 64);

// V becomes (X, Y, Z).
void SetVector(TVector3D& V, float X, float Y, float Z);
// V += (DX, DY, DZ).
void AddXYZ(TVector3D& V, float DX, float DY, float DZ);
// V += W; with W the same variable as V this doubles V.
void AddVector(TVector3D& V, TVector3D W);
// V -= W; with W the same variable as V this zeroes V.
void SubVector(TVector3D& V, TVector3D W);
// Each component of V divided by S; S = 0 gives infinities (NaN for a zero component).
void DivVector(TVector3D& V, float S);
TVector3D MakeVector(float X, float Y, float Z);

// The same operations as values, each component rounded to single once, for code that reads
// better as expressions (drawing, picking, framing a view).
inline TVector3D Sum(TVector3D A, TVector3D B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
inline TVector3D Difference(TVector3D A, TVector3D B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
inline TVector3D Scaled(TVector3D A, float K) { return {A.X * K, A.Y * K, A.Z * K}; }
inline TVector3D Cross(TVector3D A, TVector3D B) {
  return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}
inline float Dot(TVector3D A, TVector3D B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
inline float Length(TVector3D A) { return std::sqrt(Dot(A, A)); }
// A divided by its length; a zero, infinite or NaN length gives (0, 0, 0).
inline TVector3D Unit(TVector3D A) {
  const float L = Length(A);
  if (!(L > 0) || !std::isfinite(L)) return {0, 0, 0};
  return {A.X / L, A.Y / L, A.Z / L};
}
inline bool IsFinite(TVector3D A) {
  return std::isfinite(A.X) && std::isfinite(A.Y) && std::isfinite(A.Z);
}

// D on the diagonal, 0 elsewhere; D = 1 gives the identity.
void SetDiagonal(TMatrix4& M, float D);
// R = A x B (B acts first on a point). Each product is exact and the running sum is rounded to
// single after every addition, k = 0 .. 3 in order.
void MulMatrix(TMatrix4 A, TMatrix4 B, TMatrix4& R);
// R = M applied to (P, 1). Each row is summed at extended precision and rounded to single; when
// w (rounded to single) is not exactly 1, R is divided by w with DivVector.
void TransformPoint(TMatrix4 M, TVector3D P, TVector3D& R);

// Rotation matrices from an angle in degrees. X and Z turn counter-clockwise looking down the
// axis towards the origin (RotationX(90) takes +Y to +Z, RotationZ(90) takes +X to +Y).
// RotationY puts -sin at (0,2) and +sin at (2,0), so it turns the other way: RotationY(90)
// takes +Z to -X. The world-origin computation relies on that and passes the negated angle.
void RotationX(TMatrix4& M, float Angle);
void RotationY(TMatrix4& M, float Angle);
void RotationZ(TMatrix4& M, float Angle);
