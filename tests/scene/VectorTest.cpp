// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vector3D.h"

namespace {

// Checks the matrix and vector arithmetic through small cases with results worked out by hand.
// Most tests build a matrix, send a point through TransformPoint and compare the coordinates; the
// product and DivVector are checked directly. Comparison is exact where the arithmetic is exact in
// float, and within 1e-6 for rotations. Division by zero is expected to follow IEEE rules, giving
// infinities and NaN.
constexpr float kInf = std::numeric_limits<float>::infinity();

TMatrix4 Identity() {
  TMatrix4 M;
  SetDiagonal(M, 1.0f);
  return M;
}

TEST(VectorTest, IdentityGivesThePointBack) {
  const TVector3D Points[] = {{0, 0, 0}, {1.5f, -2.25f, 1e30f}, {-0.1f, 3e-38f, 12345.678f}};
  for (const TVector3D& P : Points) {
    // Starts at a value that none of the points has, so an output left unwritten fails.
    TVector3D R{9, 9, 9};
    TransformPoint(Identity(), P, R);
    EXPECT_EQ(R.X, P.X);
    EXPECT_EQ(R.Y, P.Y);
    EXPECT_EQ(R.Z, P.Z);
  }
}

TEST(VectorTest, TransformPointDividesByW) {
  struct Case {
    const char* What;
    float W;  // the value of M(3,3); M(3,0..2) are 0
    TVector3D P;
    TVector3D Expected;
  };
  const Case Cases[] = {
      {"w 2 halves", 2.0f, {2, -4, 6}, {1, -2, 3}},
      {"w 1 divides nothing", 1.0f, {2, -4, 6}, {2, -4, 6}},
      // x' 1, y' -1, z' 0 over w 0.
      {"w 0 gives inf and NaN", 0.0f, {1, -1, 0}, {kInf, -kInf, std::nanf("")}},
  };
  for (const Case& C : Cases) {
    TMatrix4 M = Identity();
    M(3, 3) = C.W;
    TVector3D R{};
    TransformPoint(M, C.P, R);
    EXPECT_EQ(R.X, C.Expected.X) << C.What;
    EXPECT_EQ(R.Y, C.Expected.Y) << C.What;
    // NaN compares unequal even to itself, so EXPECT_EQ could not pass here.
    if (std::isnan(C.Expected.Z)) {
      EXPECT_TRUE(std::isnan(R.Z)) << C.What;
    } else {
      EXPECT_EQ(R.Z, C.Expected.Z) << C.What;
    }
  }
}

TEST(VectorTest, RotationDirections) {
  struct Case {
    const char* What;
    void (*Rotation)(TMatrix4&, float);
    float Angle;
    TVector3D P;
    TVector3D Expected;
  };
  // Angles are in degrees. X and Z turn counterclockwise seen from the positive axis, but Y turns
  // the other way: a right-handed Y 90 would take +Z to +X.
  const Case Cases[] = {
      {"X 90 takes +Y to +Z", RotationX, 90, {0, 1, 0}, {0, 0, 1}},
      {"X -90 takes +Y to -Z", RotationX, -90, {0, 1, 0}, {0, 0, -1}},
      {"Z 90 takes +X to +Y", RotationZ, 90, {1, 0, 0}, {0, 1, 0}},
      {"Y 90 takes +Z to -X", RotationY, 90, {0, 0, 1}, {-1, 0, 0}},
      {"Y -90 takes +Z to +X", RotationY, -90, {0, 0, 1}, {1, 0, 0}},
      {"Y 90 takes +X to +Z", RotationY, 90, {1, 0, 0}, {0, 0, 1}},
      {"Z 180 takes +X to -X", RotationZ, 180, {1, 0, 0}, {-1, 0, 0}},
  };
  for (const Case& C : Cases) {
    TMatrix4 M;
    C.Rotation(M, C.Angle);
    TVector3D R{};
    TransformPoint(M, C.P, R);
    EXPECT_NEAR(R.X, C.Expected.X, 1e-6f) << C.What;
    EXPECT_NEAR(R.Y, C.Expected.Y, 1e-6f) << C.What;
    EXPECT_NEAR(R.Z, C.Expected.Z, 1e-6f) << C.What;
    EXPECT_EQ(M(3, 3), 1.0f) << C.What << ": row 3 stays (0, 0, 0, 1)";
  }
}

TEST(VectorTest, MulMatrixMayWriteIntoEitherOperand) {
  // A translates by (1, 2, 3), B scales by 2: A x B scales first, then translates.
  TMatrix4 A = Identity();
  A(0, 3) = 1;
  A(1, 3) = 2;
  A(2, 3) = 3;
  TMatrix4 B;
  SetDiagonal(B, 2.0f);
  // SetDiagonal put 2 here too; left so, w would become 2 and the divide would cancel the scaling.
  B(3, 3) = 1;
  // Row by row, as M.M is indexed. Translating first would double the last column to 2, 4, 6.
  const float Expected[16] = {
      2, 0, 0, 1,  //
      0, 2, 0, 2,  //
      0, 0, 2, 3,  //
      0, 0, 0, 1,  //
  };
  struct Case {
    const char* What;
    bool IntoA;
  };
  for (const Case C : {Case{"R is A", true}, Case{"R is B", false}}) {
    // Fresh copies for each case, since the product overwrites one of them.
    TMatrix4 L = A;
    TMatrix4 Rt = B;
    TMatrix4& R = C.IntoA ? L : Rt;
    MulMatrix(L, Rt, R);
    for (int I = 0; I < 16; ++I) EXPECT_EQ(R.M[I], Expected[I]) << C.What << ", entry " << I;
  }
}

TEST(VectorTest, DivVectorByZero) {
  TVector3D V{1, -1, 0};
  // With a positive zero, each infinity takes the sign of its component, while 0 / 0 is NaN.
  DivVector(V, 0.0f);
  EXPECT_EQ(V.X, kInf);
  EXPECT_EQ(V.Y, -kInf);
  EXPECT_TRUE(std::isnan(V.Z));
}

}  // namespace
