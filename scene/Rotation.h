// SPDX-License-Identifier: Apache-2.0
// The scene's placements in double precision, for code that converts them to and from other
// forms (the exporter, the importer, picking): points and directions, affine 4 x 4 matrices,
// and rotations as the scene places objects (Rz Ry Rx, degrees, right-hand rule) and as glTF
// holds them (unit quaternions, spherically interpolated). The single-precision vectors the
// scene stores are in Vector3D.h; this is the same vocabulary, one step wider.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Vector3D.h"

namespace kestrel {

// X, Y, Z.
using TVec3 = std::array<double, 3>;
// Row-major 4 x 4, column vectors: the translation is the last column.
using TMat4 = std::array<std::array<double, 4>, 4>;
// X, Y, Z, W, as glTF orders a quaternion.
using TQuat = std::array<double, 4>;
// Angles about X, Y, Z in degrees, applied as Rz(Z) Ry(Y) Rx(X).
using TAngles = std::array<double, 3>;
// Row-major 3 x 3.
using TMat3 = std::array<std::array<double, 3>, 3>;

inline constexpr double kRadian = std::numbers::pi / 180.0;

inline TVec3 Double(TVector3D V) { return {V.X, V.Y, V.Z}; }
inline TVector3D Single(const TVec3& V) {
  return {static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2])};
}

inline double Dot(const TVec3& A, const TVec3& B) {
  return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}
inline TVec3 Cross(const TVec3& A, const TVec3& B) {
  return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
inline double Length(const TVec3& V) { return std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]); }
// V divided by its length; a zero, infinite or NaN length gives (0, 0, 0).
inline TVec3 Unit(const TVec3& V) {
  const double L = Length(V);
  if (!(L > 0) || !std::isfinite(L)) return {0, 0, 0};
  return {V[0] / L, V[1] / L, V[2] / L};
}

// Adds edge P -> Q's share of a polygon's Newell normal to Normal. Summed over the edges of a
// polygon it gives a normal twice as long as the polygon's area, on the side from which its
// corners turn counter-clockwise; a non-planar polygon gets a best fit.
inline void AddNewellShare(TVec3& Normal, const TVec3& P, const TVec3& Q) {
  Normal[0] += (P[1] - Q[1]) * (P[2] + Q[2]);
  Normal[1] += (P[2] - Q[2]) * (P[0] + Q[0]);
  Normal[2] += (P[0] - Q[0]) * (P[1] + Q[1]);
}

inline TMat4 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

inline TMat4 Mul(const TMat4& A, const TMat4& B) {
  TMat4 R{};
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      for (int K = 0; K < 4; ++K) R[I][J] += A[I][K] * B[K][J];
  return R;
}

// M applied to the point P (w = 1, the last row ignored).
inline TVec3 Apply(const TMat4& M, const TVec3& P) {
  return {M[0][0] * P[0] + M[0][1] * P[1] + M[0][2] * P[2] + M[0][3],
          M[1][0] * P[0] + M[1][1] * P[1] + M[1][2] * P[2] + M[1][3],
          M[2][0] * P[0] + M[2][1] * P[1] + M[2][2] * P[2] + M[2][3]};
}

inline TQuat Mul(const TQuat& A, const TQuat& B) {
  return {A[3] * B[0] + A[0] * B[3] + A[1] * B[2] - A[2] * B[1],
          A[3] * B[1] - A[0] * B[2] + A[1] * B[3] + A[2] * B[0],
          A[3] * B[2] + A[0] * B[1] - A[1] * B[0] + A[2] * B[3],
          A[3] * B[3] - A[0] * B[0] - A[1] * B[1] - A[2] * B[2]};
}

inline double Dot(const TQuat& A, const TQuat& B) {
  return A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3];
}

inline TQuat Normalized(TQuat Q) {
  const double L = std::sqrt(Dot(Q, Q));
  if (!(L > 0) || !std::isfinite(L)) return {0, 0, 0, 1};
  for (double& C : Q) C /= L;
  return Q;
}

// The turn Rz(Z) Ry(Y) Rx(X).
inline TQuat QuatOf(const TAngles& A) {
  const auto Half = [](double Degrees) { return Degrees * kRadian / 2; };
  const TQuat X{std::sin(Half(A[0])), 0, 0, std::cos(Half(A[0]))};
  const TQuat Y{0, std::sin(Half(A[1])), 0, std::cos(Half(A[1]))};
  const TQuat Z{0, 0, std::sin(Half(A[2])), std::cos(Half(A[2]))};
  return Mul(Mul(Z, Y), X);
}

// M applied to V.
inline TVec3 Apply(const TMat3& M, const TVec3& V) {
  return {M[0][0] * V[0] + M[0][1] * V[1] + M[0][2] * V[2],
          M[1][0] * V[0] + M[1][1] * V[1] + M[1][2] * V[2],
          M[2][0] * V[0] + M[2][1] * V[1] + M[2][2] * V[2]};
}

// A point of an object's own coordinates (Local, before its Scale) where drawing puts it in the
// world: scaled, moved by minus Center, turned by Turn, moved to Position.
inline TVec3 Placed(const TMat3& Turn, TVector3D Position, TVector3D Center, TVector3D Scale,
                    TVector3D Local) {
  const TVec3 L{double(Scale.X) * Local.X - Center.X, double(Scale.Y) * Local.Y - Center.Y,
                double(Scale.Z) * Local.Z - Center.Z};
  return {Position.X + Turn[0][0] * L[0] + Turn[0][1] * L[1] + Turn[0][2] * L[2],
          Position.Y + Turn[1][0] * L[0] + Turn[1][1] * L[1] + Turn[1][2] * L[2],
          Position.Z + Turn[2][0] * L[0] + Turn[2][1] * L[1] + Turn[2][2] * L[2]};
}

inline TMat3 MatrixOf(const TQuat& Q) {
  const double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
  return {{{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
           {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
           {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}}};
}

// The quaternion of a rotation matrix (orthonormal, determinant 1).
inline TQuat QuatOfMatrix(const TMat3& M) {
  const double Trace = M[0][0] + M[1][1] + M[2][2];
  TQuat Q;
  if (Trace > 0) {
    const double S = std::sqrt(Trace + 1) * 2;
    Q = {(M[2][1] - M[1][2]) / S, (M[0][2] - M[2][0]) / S, (M[1][0] - M[0][1]) / S, S / 4};
  } else if (M[0][0] > M[1][1] && M[0][0] > M[2][2]) {
    const double S = std::sqrt(1 + M[0][0] - M[1][1] - M[2][2]) * 2;
    Q = {S / 4, (M[0][1] + M[1][0]) / S, (M[0][2] + M[2][0]) / S, (M[2][1] - M[1][2]) / S};
  } else if (M[1][1] > M[2][2]) {
    const double S = std::sqrt(1 + M[1][1] - M[0][0] - M[2][2]) * 2;
    Q = {(M[0][1] + M[1][0]) / S, S / 4, (M[1][2] + M[2][1]) / S, (M[0][2] - M[2][0]) / S};
  } else {
    const double S = std::sqrt(1 + M[2][2] - M[0][0] - M[1][1]) * 2;
    Q = {(M[0][2] + M[2][0]) / S, (M[1][2] + M[2][1]) / S, S / 4, (M[1][0] - M[0][1]) / S};
  }
  return Normalized(Q);
}

// Angles (X, Y, Z) with Rz(Z) Ry(Y) Rx(X) = the turn of Q, as near as can be to Near (the
// angles of a neighbouring turn): of the two sets of angles of every turn, each moved by whole
// turns, the nearer one. A sequence of turns thus gives angles that change continuously.
inline TAngles AnglesOf(const TQuat& Q, const TAngles& Near = {0, 0, 0}) {
  const TMat3 M = MatrixOf(Normalized(Q));
  const double SinY = std::clamp(-M[2][0], -1.0, 1.0);
  TAngles A;
  A[1] = std::asin(SinY) / kRadian;
  if (std::abs(SinY) < 1 - 1e-12) {
    A[0] = std::atan2(M[2][1], M[2][2]) / kRadian;
    A[2] = std::atan2(M[1][0], M[0][0]) / kRadian;
  } else {
    // Straight up or down: only X - Z (Y = 90) or X + Z (Y = -90) is fixed; X keeps its
    // neighbour's value. With cos Y = 0, M01 = sin(X - Z) and M11 = cos(X - Z) for Y = 90,
    // M01 = -sin(X + Z) and M11 = cos(X + Z) for Y = -90.
    A[0] = Near[0];
    const double X = A[0] * kRadian;
    A[2] =
        (SinY > 0 ? X - std::atan2(M[0][1], M[1][1]) : std::atan2(-M[0][1], M[1][1]) - X) / kRadian;
  }
  // The same turn is also (X + 180, 180 - Y, Z + 180): of the two, the one nearer to Near.
  TAngles B{A[0] + 180, 180 - A[1], A[2] + 180};
  double DistanceA = 0, DistanceB = 0;
  for (int I = 0; I < 3; ++I) {
    A[I] += 360 * std::round((Near[I] - A[I]) / 360);
    B[I] += 360 * std::round((Near[I] - B[I]) / 360);
    DistanceA += std::abs(A[I] - Near[I]);
    DistanceB += std::abs(B[I] - Near[I]);
  }
  return DistanceB < DistanceA ? B : A;
}

// glTF's interpolation of rotations: along the shorter arc, at constant angular speed.
inline TQuat Slerp(const TQuat& A, TQuat B, double T) {
  double C = Dot(A, B);
  if (C < 0) {
    for (double& X : B) X = -X;
    C = -C;
  }
  if (C > 1 - 1e-12) {
    TQuat Q;
    for (int I = 0; I < 4; ++I) Q[I] = A[I] + (B[I] - A[I]) * T;
    return Normalized(Q);
  }
  const double Theta = std::acos(std::min(C, 1.0));
  const double Sa = std::sin((1 - T) * Theta) / std::sin(Theta);
  const double Sb = std::sin(T * Theta) / std::sin(Theta);
  TQuat Q;
  for (int I = 0; I < 4; ++I) Q[I] = Sa * A[I] + Sb * B[I];
  return Normalized(Q);
}

// The angle in degrees of the turn from A to B.
inline double AngleBetween(const TQuat& A, const TQuat& B) {
  const double C = std::min(std::abs(Dot(Normalized(A), Normalized(B))), 1.0);
  return 2 * std::acos(C) / kRadian;
}

}  // namespace kestrel
