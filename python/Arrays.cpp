// SPDX-License-Identifier: Apache-2.0
#include "Arrays.h"

#include <cmath>
#include <limits>

#include "Core.h"

namespace kestrel::python {
namespace {

// Writes the shape as Python prints a tuple, with no spaces: a single number gives (), one
// dimension of 3 gives (3,) with its trailing comma, and 2 by 3 gives (2,3).
std::string ShapeText(const py::array& A) {
  std::string S = "(";
  for (py::ssize_t I = 0; I < A.ndim(); ++I)
    S += std::to_string(A.shape(I)) + (A.ndim() == 1 || I + 1 < A.ndim() ? "," : "");
  return S + ")";
}

std::string Repr(py::handle Value) { return py::repr(Value).cast<std::string>(); }

// Value as a numpy array of real numbers (booleans and complex numbers are not taken).
py::array RealArray(py::handle Value, const char* What) {
  py::array A;
  try {
    // numpy itself raises for input it cannot turn into an array, such as an object whose own
    // conversion fails; that error is replaced by one that names the field.
    A = py::module_::import("numpy").attr("asarray")(Value);
  } catch (const py::error_already_set&) {
    throw py::type_error(std::string(What) + " must be numbers, got " + Repr(Value));
  }
  const char Kind = A.dtype().kind();
  // The kind letter decides: i, u and f pass. Strings, booleans, complex numbers and arrays of
  // Python objects convert without an error above and are stopped here.
  if (Kind != 'i' && Kind != 'u' && Kind != 'f')
    throw py::type_error(std::string(What) + " must be real numbers, got " + Repr(Value));
  return A;
}

// D as a finite single, or the error that names What.
float FiniteSingle(double D, const char* What) {
  // NaN has to be tested first, because isfinite is false for it too and the message below would
  // call it an infinity.
  if (std::isnan(D)) throw py::value_error(std::string(What) + " must be a number, got nan");
  if (!std::isfinite(D))
    throw py::value_error(std::string(What) + " must be finite, got " + (D > 0 ? "inf" : "-inf"));
  // Compared while still a double: 1e39 is refused here, since converting a value outside the
  // range of float is undefined in C++. Small values just round, so 1e-50 becomes 0.
  if (std::fabs(D) > std::numeric_limits<float>::max())
    throw py::value_error(std::string(What) + " is beyond single precision: " + std::to_string(D));
  return static_cast<float>(D);
}

}  // namespace

py::array_t<float> Vec3Array(const TVector3D& V) {
  py::array_t<float> A(3);
  float* P = A.mutable_data();
  P[0] = V.X, P[1] = V.Y, P[2] = V.Z;
  // Locked only after the three numbers are written, since mutable_data refuses an array that is
  // not writeable.
  A.attr("setflags")(py::arg("write") = false);
  return A;
}

TVector3D Vec3From(py::handle Value, const char* What) {
  const py::array A = RealArray(Value, What);
  if (A.ndim() != 1 || A.shape(0) != 3)
    throw py::value_error(std::string(What) + " must hold 3 numbers, shape (3,), got shape " +
                          ShapeText(A));
  // Widened to double rather than cut to float, so that FiniteSingle still sees the size of a
  // number that is too big.
  const auto D = py::array_t<double, py::array::forcecast>::ensure(A);
  const std::string Names[3] = {std::string(What) + "[0]", std::string(What) + "[1]",
                                std::string(What) + "[2]"};
  return {FiniteSingle(D.at(0), Names[0].c_str()), FiniteSingle(D.at(1), Names[1].c_str()),
          FiniteSingle(D.at(2), Names[2].c_str())};
}

float FloatFrom(py::handle Value, const char* What) {
  if (py::isinstance<py::bool_>(Value))
    throw py::type_error(std::string(What) + " must be a number, got " + Repr(Value));
  const py::array A = RealArray(Value, What);
  if (A.ndim() != 0)
    throw py::value_error(std::string(What) + " must be one number, got shape " + ShapeText(A));
  return FiniteSingle(py::array_t<double, py::array::forcecast>::ensure(A).at(), What);
}

py::str TextOf(const std::string& Cp1251) { return py::str(Cp1251ToUtf8(Cp1251)); }

std::string TextFrom(py::handle Value, std::size_t MaxBytes, const char* What) {
  if (!py::isinstance<py::str>(Value))
    throw py::type_error(std::string(What) + " must be a str, got " + Repr(Value));
  const std::string Utf8 = Value.cast<std::string>();
  std::string Text = Utf8ToCp1251(Utf8);
  // A character without a Windows-1251 code does not survive the way there and back, so comparing
  // with the original text finds it.
  if (Cp1251ToUtf8(Text) != Utf8) {
    throw py::value_error(std::string(What) +
                          " holds a character that Windows-1251 cannot: " + Repr(Value));
  }
  // Windows-1251 has one byte per character, so size() counts characters: 47 Cyrillic letters are
  // 94 bytes in UTF-8 but 47 here.
  if (Text.size() > MaxBytes) {
    throw py::value_error(std::string(What) + " is " + std::to_string(Text.size()) +
                          " characters long; at most " + std::to_string(MaxBytes) + " fit");
  }
  return Text;
}

}  // namespace kestrel::python
