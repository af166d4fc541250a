// kestrel.ControlPoint and kestrel.Path: a path as plain values. A Path read from a scene is a
// copy of what the mover holds; giving one to an object (obj.path = path) makes the object a
// new path mover of the plug-in's class on those points, standing where the Path stands.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Core.h"
#include "Marker.h"

namespace kestrel::python {

namespace py = pybind11;

struct TPyPath {
  std::vector<TMarker> Points;
  int32_t Current = 0;
  int32_t Next = 1;
  float Elapsed = 0;
};

// What a mover holds as a Path: nothing for no mover or one that is not a path.
std::optional<TPyPath> PathOf(const TStoredObj* Mover);

// A new path mover of the plug-in's class that holds Path (its points, where it stands).
// Raises kestrel.Error when the plug-in does not take it whole.
std::unique_ptr<TStoredObj> MoverOf(const TPyPath& Path);

void DefinePath(py::module_& M);

}  // namespace kestrel::python
