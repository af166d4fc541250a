// SPDX-License-Identifier: Apache-2.0
#include "Vector3D.h"

#include <cmath>
#include <limits>
#include <numbers>

// Intermediates are formed in long double (the x87 extended format on the targets we build
// for) and rounded to single where the result is stored. Sums and quotients of two singles
// come out the same whether they are rounded once or through the wider type, because the wider
// type has more than twice the single significand.
using Wide = long double;
static_assert(std::numeric_limits<Wide>::digits >= std::numeric_limits<double>::digits);
static_assert(std::numeric_limits<float>::is_iec559, "division by zero must give inf / NaN");

namespace {

float Round(Wide X) { return static_cast<float>(X); }

}  // namespace

void SetVector(TVector3D& V, float X, float Y, float Z) {
  V.X = X;
  V.Y = Y;
  V.Z = Z;
}

void AddXYZ(TVector3D& V, float DX, float DY, float DZ) {
  V.X = Round(Wide{V.X} + DX);
  V.Y = Round(Wide{V.Y} + DY);
  V.Z = Round(Wide{V.Z} + DZ);
}

void AddVector(TVector3D& V, TVector3D W) { AddXYZ(V, W.X, W.Y, W.Z); }

void SubVector(TVector3D& V, TVector3D W) {
  V.X = Round(Wide{V.X} - W.X);
  V.Y = Round(Wide{V.Y} - W.Y);
  V.Z = Round(Wide{V.Z} - W.Z);
}

void DivVector(TVector3D& V, float S) {
  V.X = Round(Wide{V.X} / S);
  V.Y = Round(Wide{V.Y} / S);
  V.Z = Round(Wide{V.Z} / S);
}

TVector3D MakeVector(float X, float Y, float Z) { return TVector3D{X, Y, Z}; }

void SetDiagonal(TMatrix4& M, float D) {
  for (int I = 0; I < 4; ++I) {
    for (int J = 0; J < 4; ++J) M(I, J) = I == J ? D : 0.0f;
  }
}

void MulMatrix(TMatrix4 A, TMatrix4 B, TMatrix4& R) {
  for (int I = 0; I < 4; ++I) {
    for (int J = 0; J < 4; ++J) {
      float Sum = 0.0f;
      // The product of two singles is exact in the wide type; the running sum is rounded to
      // single after every addition, not only at the end.
      for (int K = 0; K < 4; ++K) Sum = Round(Sum + Wide{A(I, K)} * B(K, J));
      R(I, J) = Sum;
    }
  }
}

void TransformPoint(TMatrix4 M, TVector3D P, TVector3D& R) {
  auto Row = [&](int I) {
    return Round(Wide{M(I, 0)} * P.X + Wide{M(I, 1)} * P.Y + Wide{M(I, 2)} * P.Z + M(I, 3));
  };
  const TVector3D Out{Row(0), Row(1), Row(2)};
  const float W = Row(3);
  R = Out;
  if (W != 1.0f) DivVector(R, W);
}

namespace {

// Sets the identity and the four entries of one rotation plane: (P,P) = c, (P,Q) = -s,
// (Q,P) = s, (Q,Q) = c.
void Rotation(TMatrix4& M, float Angle, int P, int Q) {
  SetDiagonal(M, 1.0f);
  const Wide A = Wide{Angle} * std::numbers::pi_v<Wide> / 180;
  const float C = Round(std::cos(A));
  const float S = Round(std::sin(A));
  M(P, P) = C;
  M(P, Q) = -S;
  M(Q, P) = S;
  M(Q, Q) = C;
}

}  // namespace

void RotationX(TMatrix4& M, float Angle) { Rotation(M, Angle, 1, 2); }
// -sin at (0,2) and +sin at (2,0): the opposite sense of the right-hand rule about Y.
void RotationY(TMatrix4& M, float Angle) { Rotation(M, Angle, 0, 2); }
void RotationZ(TMatrix4& M, float Angle) { Rotation(M, Angle, 0, 1); }
