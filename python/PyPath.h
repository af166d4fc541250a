// SPDX-License-Identifier: Apache-2.0
// kestrel.ControlPoint and kestrel.Path: a path as plain values, the host API's TMarker and
// TPathView. A Path read from a scene is a copy of what the mover holds (ReadPath); giving one
// to an object (obj.path = path) makes the object a new path mover of the plug-in's class on
// those points, standing where the Path stands (MakePath).
#pragma once

#include <pybind11/pybind11.h>

namespace kestrel::python {

namespace py = pybind11;

void DefinePath(py::module_& M);

}  // namespace kestrel::python
