// SPDX-License-Identifier: Apache-2.0
#include "PyPath.h"

#include <pybind11/stl.h>

#include <cstring>
#include <string>

#include "Arrays.h"
#include "Marker.h"
#include "sdk/Path.h"

namespace kestrel::python {
namespace {

// The characters have no terminating zero, so the length byte alone says where the name ends. It
// is capped at the field's size: a stored length of 200 gives 47 characters and never reads past
// the record.
std::string NameOf(const TMarker& M) {
  return std::string(M.Name, std::min<std::size_t>(M.NameLength, TMarker::kMaxNameLength));
}

// The text must be at most 47 bytes, which the callers ensure by taking it from TextFrom with
// kMaxNameLength. The whole field is zeroed first, so that no rest of a longer old name is stored
// with the record.
void SetName(TMarker& M, const std::string& Cp1251) {
  std::memset(M.Name, 0, sizeof M.Name);
  std::memcpy(M.Name, Cp1251.data(), Cp1251.size());
  M.NameLength = static_cast<uint8_t>(Cp1251.size());
}

// Equal as the mover sees them and as the route dialog shows them: the characters beyond a
// name's length mean nothing.
bool SamePoint(const TMarker& A, const TMarker& B) {
  // The first 52 bytes, the four vectors and the time, are compared bit by bit, so 0.0 and -0.0
  // differ while two NaNs with the same bits are equal. The record has no gaps, so no padding
  // takes part.
  return std::memcmp(&A, &B, offsetof(TMarker, NameLength)) == 0 && NameOf(A) == NameOf(B);
}

// Python's repr of the number widened to double, which shows the single exactly enough to read it
// back: 0.1 set by a script prints as 0.10000000149011612.
std::string Text(float V) { return py::repr(py::float_(V)).cast<std::string>(); }
std::string Text(const TVector3D& V) {
  return "(" + Text(V.X) + ", " + Text(V.Y) + ", " + Text(V.Z) + ")";
}

// Written like the keyword call that makes such a point. The name is left out when empty,
// otherwise quoted and escaped by Python's own repr.
std::string PointRepr(const TMarker& M) {
  std::string S = "ControlPoint(position=" + Text(M.Position) + ", center=" + Text(M.Center) +
                  ", scale=" + Text(M.Scale) + ", rotation=" + Text(M.Rotation) +
                  ", time=" + Text(M.Time);
  if (M.NameLength > 0) S += ", name=" + py::repr(TextOf(NameOf(M))).cast<std::string>();
  return S + ")";
}

// Zero is allowed, and so is -0.0, which is not less than 0. The setter and the constructor both
// come through here, so they hold to the same rule.
float TimeFrom(py::handle Value) {
  const float T = FloatFrom(Value, "ControlPoint.time");
  if (T < 0) throw py::value_error("ControlPoint.time must be 0 or more, got " + Text(T));
  return T;
}

// Works on a local copy, field by field in the order of the arguments: the first bad value raises,
// names its field, and no half-made point is seen.
TMarker MakePoint(py::handle Position, py::handle Center, py::handle Scale, py::handle Rotation,
                  py::handle Time, py::handle Name) {
  TMarker M = DefaultMarker;
  M.Position = Vec3From(Position, "ControlPoint.position");
  M.Center = Vec3From(Center, "ControlPoint.center");
  M.Scale = Vec3From(Scale, "ControlPoint.scale");
  M.Rotation = Vec3From(Rotation, "ControlPoint.rotation");
  M.Time = TimeFrom(Time);
  SetName(M, TextFrom(Name, TMarker::kMaxNameLength, "ControlPoint.name"));
  return M;
}

// Takes its points from one pass over any iterable, a generator included. Each point is copied, so
// changing a ControlPoint afterwards leaves the path as it was.
TPathView MakePath(py::iterable Points) {
  TPathView P;
  for (py::handle Item : Points) {
    if (!py::isinstance<TMarker>(Item)) {
      throw py::type_error("a Path is made of kestrel.ControlPoint, got " +
                           py::repr(Item).cast<std::string>());
    }
    P.Points.push_back(Item.cast<TMarker>());
  }
  if (P.Points.size() < 2) {
    throw py::value_error("a path needs at least 2 control points, got " +
                          std::to_string(P.Points.size()));
  }
  // The list's size in bytes has to fit a signed 32-bit number: 2147483647 / 100 allows 21474836
  // points, and one more is refused.
  if (P.Points.size() > static_cast<std::size_t>(INT32_MAX / sizeof(TMarker)))
    throw py::value_error("a path of " + std::to_string(P.Points.size()) +
                          " points cannot be stored");
  return P;
}

// Getters give read-only copies, so p.position[0] = 1 raises and only assigning the whole field
// changes the point. Setters convert first and assign after, so a refused value leaves the old one
// in place. As __eq__ is defined without __hash__, pybind11 makes the points unhashable, which
// suits values that can change.
void DefineControlPoint(py::module_& M) {
  py::class_<TMarker>(M, "ControlPoint", R"(One control point of a path.

The object travels from this point to the next one in `time` (in the unit of the time step
of `Scene.step` and `Scene.play`), its position, centre, scale and rotation interpolated
linearly on the way. `position`, `center`, `scale` and `rotation` (degrees about X, Y, Z)
are numpy float32 arrays of shape (3,); `name` is a label of up to 47 characters that
Windows-1251 can hold. Every value is checked when it is set: a wrong type or shape, a NaN,
an infinity, a negative time or a name that does not fit raises TypeError or ValueError.)")
      .def(py::init(&MakePoint), py::kw_only(), py::arg("position") = py::make_tuple(0, 0, 0),
           py::arg("center") = py::make_tuple(0, 0, 0), py::arg("scale") = py::make_tuple(1, 1, 1),
           py::arg("rotation") = py::make_tuple(0, 0, 0), py::arg("time") = 1.0,
           py::arg("name") = "",
           "A control point; the defaults are those the route dialog starts from.")
      .def_property(
          "position", [](const TMarker& P) { return Vec3Array(P.Position); },
          [](TMarker& P, py::handle V) { P.Position = Vec3From(V, "ControlPoint.position"); },
          "Where the object is at this point: float32 (3,).")
      .def_property(
          "center", [](const TMarker& P) { return Vec3Array(P.Center); },
          [](TMarker& P, py::handle V) { P.Center = Vec3From(V, "ControlPoint.center"); },
          "The pivot of the rotations, in the object's scaled coordinates: float32 (3,).")
      .def_property(
          "scale", [](const TMarker& P) { return Vec3Array(P.Scale); },
          [](TMarker& P, py::handle V) { P.Scale = Vec3From(V, "ControlPoint.scale"); },
          "The scale along the object's own axes (shapes only): float32 (3,).")
      .def_property(
          "rotation", [](const TMarker& P) { return Vec3Array(P.Rotation); },
          [](TMarker& P, py::handle V) { P.Rotation = Vec3From(V, "ControlPoint.rotation"); },
          "Rotations about X, Y and Z in degrees: float32 (3,).")
      .def_property(
          "time", [](const TMarker& P) { return P.Time; },
          [](TMarker& P, py::handle V) { P.Time = TimeFrom(V); },
          "Travel time from this point to the next one (0 or more).")
      .def_property(
          "name", [](const TMarker& P) { return TextOf(NameOf(P)); },
          [](TMarker& P, py::handle V) {
            // TextFrom has raised for a bad name before SetName clears the old one.
            SetName(P, TextFrom(V, TMarker::kMaxNameLength, "ControlPoint.name"));
          },
          "The point's label in the route dialog (at most 47 characters).")
      .def("__eq__", [](const TMarker& A, const TMarker& B) { return SamePoint(A, B); })
      .def("__copy__", [](const TMarker& P) { return P; })
      .def("__deepcopy__", [](const TMarker& P, py::dict) { return P; })
      .def("__repr__", &PointRepr);
}

// All properties are read-only, and points builds new copies on each read, so a Path cannot be
// edited in place: a script takes the list, changes it and makes a new Path, which starts at point
// 0 again.
void DefinePathClass(py::module_& M) {
  py::class_<TPathView>(M, "Path",
                        R"(A closed loop of control points and where an object stands on it.

`Path(points)` makes a new path as the route dialog makes one: at point 0 (`current`),
heading for point 1 (`next`), nothing `elapsed`. It needs at least 2 points. A Path is a
value: `obj.path` gives a copy of what the object's mover holds, and `obj.path = path` gives
the object a new path mover on the path's points, standing where the path stands.)")
      .def(py::init(&MakePath), py::arg("points"),
           "A path on points (an iterable of at least 2 ControlPoint), starting at point 0.")
      .def_property_readonly(
          "points",
          [](const TPathView& P) { return std::vector<TMarker>(P.Points.begin(), P.Points.end()); },
          "The control points in loop order: a new list of copies.")
      .def_property_readonly(
          "current", [](const TPathView& P) { return P.Current; },
          "The index of the point the object travels from.")
      .def_property_readonly(
          "next", [](const TPathView& P) { return P.Next; },
          "The index of the point the object travels to.")
      .def_property_readonly(
          "elapsed", [](const TPathView& P) { return P.Elapsed; },
          "The time travelled since the object left point `current`.")
      .def("__len__", [](const TPathView& P) { return P.Points.size(); })
      .def("__eq__",
           [](const TPathView& A, const TPathView& B) {
             // The cheap tests come first, and equal sizes are what lets the loop below index both
             // lists with I. The elapsed time is compared by its bits, as the floats in SamePoint
             // are.
             if (A.Points.size() != B.Points.size() || A.Current != B.Current || A.Next != B.Next ||
                 std::memcmp(&A.Elapsed, &B.Elapsed, sizeof(float)) != 0)
               return false;
             for (std::size_t I = 0; I < A.Points.size(); ++I)
               if (!SamePoint(A.Points[I], B.Points[I])) return false;
             return true;
           })
      .def("__repr__", [](const TPathView& P) {
        // Gives the number of points and not the points themselves, so the text stays short for a
        // long path.
        return "Path(" + std::to_string(P.Points.size()) +
               " points, current=" + std::to_string(P.Current) +
               ", next=" + std::to_string(P.Next) + ", elapsed=" + Text(P.Elapsed) + ")";
      });
}

}  // namespace

void DefinePath(py::module_& M) {
  // ControlPoint comes first because pybind11 writes a signature when a method is defined: the
  // points property then shows the Python class name instead of the C++ type.
  DefineControlPoint(M);
  DefinePathClass(M);
}

}  // namespace kestrel::python
