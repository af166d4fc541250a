// SPDX-License-Identifier: Apache-2.0
// The module's edges: numbers as numpy arrays and Python numbers, text as str, each checked on
// the way in so that a wrong type, shape or value is an exception that names the field, never
// a value the object model would carry on with.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "Vector3D.h"

namespace kestrel::python {

namespace py = pybind11;

// V as a new read-only numpy float32 array of shape (3,): a copy, so that writing into it
// raises instead of changing nothing.
py::array_t<float> Vec3Array(const TVector3D& V);

// Three finite single-precision numbers from anything numpy reads as an array of shape (3,)
// (a tuple, a list, an array of any real dtype). Raises TypeError for what is not numbers and
// ValueError for another shape, a NaN or an infinity, or a number beyond single precision;
// What names the field in the message ("ControlPoint.position").
TVector3D Vec3From(py::handle Value, const char* What);

// A finite single-precision number; the same errors as Vec3From.
float FloatFrom(py::handle Value, const char* What);

// Text of the object model (Windows-1251) as str.
py::str TextOf(const std::string& Cp1251);

// str as Windows-1251 of at most MaxBytes characters. Raises TypeError for what is not a str,
// ValueError for a character that Windows-1251 cannot hold or a text that is too long.
std::string TextFrom(py::handle Value, std::size_t MaxBytes, const char* What);

}  // namespace kestrel::python
