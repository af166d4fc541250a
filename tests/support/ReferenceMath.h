// SPDX-License-Identifier: Apache-2.0
// Test support: placement math in double, written independently of the library's math unit, so
// that drawing tests can predict where OpenGL puts a vertex.
#pragma once

#include <cmath>
#include <numbers>

namespace kestrel::test {

struct D3 {
  double X, Y, Z;
};
inline D3 operator+(D3 A, D3 B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
inline D3 operator-(D3 A, D3 B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }

// Right-hand rotations by degrees, as glRotatef turns.
inline D3 RotX(D3 P, double Deg) {
  const double A = Deg * std::numbers::pi / 180, C = std::cos(A), S = std::sin(A);
  return {P.X, C * P.Y - S * P.Z, S * P.Y + C * P.Z};
}
inline D3 RotY(D3 P, double Deg) {
  const double A = Deg * std::numbers::pi / 180, C = std::cos(A), S = std::sin(A);
  return {C * P.X + S * P.Z, P.Y, -S * P.X + C * P.Z};
}
inline D3 RotZ(D3 P, double Deg) {
  const double A = Deg * std::numbers::pi / 180, C = std::cos(A), S = std::sin(A);
  return {C * P.X - S * P.Y, S * P.X + C * P.Y, P.Z};
}

}  // namespace kestrel::test
