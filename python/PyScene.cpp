// SPDX-License-Identifier: Apache-2.0
#include "PyScene.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Arrays.h"
#include "MemoryStream.h"
#include "Plugin.h"
#include "PyPath.h"
#include "Rotation.h"
#include "Scene3D.h"
#include "host/base/Plural.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/gltf/Export.h"
#include "sdk/OutputFiles.h"
#include "sdk/Path.h"
#include "sdk/SceneFile.h"

namespace kestrel::python {
namespace {

// One limit for the name setter, AddShape and AddLight, so a name given at creation obeys the same
// rule as one set later.
constexpr std::size_t kMaxObjectName = 255;
// The twelve numbers of a moved object in a frame of play: position, centre, scale, rotation.
constexpr py::ssize_t kPoseFloats = 12;

// A scene object of a scene, borrowed from it; the reference keeps the scene alive.
struct TObjectRef {
  TSceneRef Scene;
  // Stays valid because nothing here removes an object from a scene, and a growing list moves the
  // owning pointers, not the objects they own.
  TSceneObj* Obj;
  // The index when the reference was made. New objects go to the end of the list, so it does not
  // shift.
  int32_t Slot;
};

using Guard = std::lock_guard<std::mutex>;

// A file name as the host's file functions take it: "-" is a file of that name here, not
// standard output.
std::string FileName(py::handle Path) {
  // os.fspath takes str, bytes and path objects and raises TypeError for anything else. It runs
  // Python code, so callers need this done before they release the interpreter.
  std::string S = py::module_::import("os").attr("fspath")(Path).cast<std::string>();
  return S == "-" ? "./-" : S;
}

// Null for an object of another class, and for a null pointer.
TShape* ShapeOf(TSceneObj* Obj) { return dynamic_cast<TShape*>(Obj); }

// ---- loading ----------------------------------------------------------------------------------

// Load of the host API, its failures as kestrel.LoadError.
template <class... Where>
TSceneRef LoadFile(const std::string& Shown, const Where&... From) {
  // The arguments go on to LoadScene as they are, either a path or an open file with its name.
  // Load calls this with the interpreter released, so nothing here may touch a Python object.
  TSceneFile File;
  try {
    File = LoadScene(From...);
  } catch (const DamagedFile& E) {
    throw TLoadFailure(E.what(), E.Problems().Lines());
  } catch (const Error& E) {
    // Only DamagedFile brings a list of problems; for other errors the message itself becomes the
    // single entry, so problems is never empty on this way.
    throw TLoadFailure(E.what(), {E.what()});
  }
  return AdoptScene(std::move(File.Root), Shown);
}

TSceneRef Load(py::object Source) {
  PathRecord();  // the plug-in reads the paths: opened first, with the interpreter held
  // Whatever has a read method counts as an open file. A pathlib.Path has read_text and read_bytes
  // but no read, so it is taken as a path below.
  if (py::hasattr(Source, "read")) {
    const py::object Data = Source.attr("read")();
    // A file opened in text mode gives str here and is refused, because decoding would already
    // have changed its bytes.
    if (!py::isinstance<py::bytes>(Data))
      throw py::type_error("kestrel.load needs a binary file object; its read() gave " +
                           py::str(Data.get_type()).cast<std::string>());
    const std::string Name = py::hasattr(Source, "name")
                                 ? py::str(Source.attr("name")).cast<std::string>()
                                 : std::string("<file object>");
    // The view borrows the buffer of Data and copies nothing, so Data has to live until the load
    // is done.
    const std::string_view Bytes =
        PyBytes_AsString(Data.ptr())
            ? std::string_view(PyBytes_AsString(Data.ptr()),
                               static_cast<std::size_t>(PyBytes_Size(Data.ptr())))
            : std::string_view();
    // Declared after Data and before Memory: on leaving, the memory file closes first, then the
    // interpreter is taken back, and only then is the reference to Data dropped, which needs the
    // interpreter.
    py::gil_scoped_release Free;
    const UniqueFile Memory = MemoryFile(std::as_bytes(std::span(Bytes.data(), Bytes.size())));
    if (!Memory) throw TLoadFailure(Name + ": no memory to read it", {"no memory to read it"});
    return LoadFile(Name, Memory.get(), Name);
  }
  const std::string Path = FileName(Source);
  py::gil_scoped_release Free;
  return LoadFile(Path, Path);
}

// ---- objects ----------------------------------------------------------------------------------

std::string ObjectRepr(const TObjectRef& R) {
  const Guard G(R.Scene->Lock);
  return "<kestrel.SceneObject " + std::string(R.Obj->ClassName()) + " " +
         py::repr(TextOf(R.Obj->Name)).cast<std::string>() + " at slot " + std::to_string(R.Slot) +
         ">";
}

std::vector<TObjectRef> ObjectsOf(const TSceneRef& S) {
  const Guard G(S->Lock);
  std::vector<TObjectRef> Objects;
  const TContainer& C = *S->View.Objects;
  for (int32_t I = 0; I < C.Count; ++I)
    if (auto* Obj = dynamic_cast<TSceneObj*>(C.Items[static_cast<std::size_t>(I)].get()))
      Objects.push_back({S, Obj, I});
  return Objects;
}

std::vector<TObjectRef> MoversOf(const TSceneRef& S) {
  // The lock is needed even for reading, since Moved may fill the scene's kept list.
  const Guard G(S->Lock);
  std::vector<TObjectRef> Movers;
  for (const TMoved& M : S->Moved()) Movers.push_back({S, M.Object, M.Index});
  return Movers;
}

// A vector field of a scene object, read and set under the scene's lock.
template <TVector3D TSceneObj::*Field>
void VectorProperty(py::class_<TObjectRef>& C, const char* Name, const char* What,
                    const char* Doc) {
  // The setter keeps the pointer What for as long as the class exists, so it has to be a string
  // literal, as it is in the calls below.
  C.def_property(
      Name,
      [](const TObjectRef& R) {
        const Guard G(R.Scene->Lock);
        return Vec3Array(R.Obj->*Field);
      },
      [What](const TObjectRef& R, py::handle V) {
        // Converted before the lock is taken. Vec3From may run Python code of the value, and if
        // that code read this scene on the same thread it would wait for ever on a mutex that is
        // not recursive. The other setters keep this order too.
        const TVector3D Value = Vec3From(V, What);
        const Guard G(R.Scene->Lock);
        R.Obj->*Field = Value;
      },
      Doc);
}

// Properties reach through the borrowed pointer into the live scene, each holding the lock just
// for its own read or write. Two reads in a row can therefore see different states when another
// thread steps the scene between them.
void DefineSceneObject(py::module_& M) {
  py::class_<TObjectRef> C(M, "SceneObject", R"(An object of a scene: a shape, a light, ...

A view of the object inside its scene (which it keeps alive): reading a field gives its value
now, setting one changes the scene. Vectors are numpy float32 arrays of shape (3,), copies
that cannot be written into: set the field itself (`obj.position = (1, 2, 3)`).)");
  C.def_property(
      "name",
      [](const TObjectRef& R) {
        const Guard G(R.Scene->Lock);
        return TextOf(R.Obj->Name);
      },
      [](const TObjectRef& R, py::handle V) {
        std::string Name = TextFrom(V, kMaxObjectName, "SceneObject.name");
        const Guard G(R.Scene->Lock);
        R.Obj->Name = std::move(Name);
      },
      "The object's name (stored in Windows-1251, at most 255 characters).");
  // Needs no lock, as an object's class does not change during its life.
  C.def_property_readonly(
      "kind", [](const TObjectRef& R) { return std::string(R.Obj->ClassName()); },
      "The object's class as the file names it: \"TShape\", \"TLight\", ...");
  C.def_property_readonly(
      "slot", [](const TObjectRef& R) { return R.Slot; },
      "The object's slot in the scene's list of objects.");
  VectorProperty<&TSceneObj::Position>(C, "position", "SceneObject.position",
                                       "Where the object's pivot lies in the world: float32 (3,).");
  VectorProperty<&TSceneObj::Center>(
      C, "center", "SceneObject.center",
      "The pivot of the rotations, in the object's own scaled coordinates: float32 (3,).");
  C.def_property(
      "rotation",
      [](const TObjectRef& R) {
        const Guard G(R.Scene->Lock);
        return Vec3Array({R.Obj->RotX, R.Obj->RotY, R.Obj->RotZ});
      },
      [](const TObjectRef& R, py::handle V) {
        const TVector3D Value = Vec3From(V, "SceneObject.rotation");
        const Guard G(R.Scene->Lock);
        // The three angles are separate members, so they are set under one lock, and a reader gets
        // all of the old rotation or all of the new one.
        R.Obj->RotX = Value.X, R.Obj->RotY = Value.Y, R.Obj->RotZ = Value.Z;
      },
      "Rotations about X, Y and Z in degrees: float32 (3,).");
  C.def_property(
      "scale",
      [](const TObjectRef& R) -> py::object {
        const Guard G(R.Scene->Lock);
        const TShape* Shape = ShapeOf(R.Obj);
        return Shape ? py::object(Vec3Array(Shape->Scale)) : py::none();
      },
      [](const TObjectRef& R, py::handle V) {
        // The value is checked before the object's class: a bad vector set on a light raises for
        // the vector, a good one raises AttributeError.
        const TVector3D Value = Vec3From(V, "SceneObject.scale");
        const Guard G(R.Scene->Lock);
        TShape* Shape = ShapeOf(R.Obj);
        if (!Shape)
          throw py::attribute_error(std::string("a ") + R.Obj->ClassName() +
                                    " has no scale; only shapes have one");
        Shape->Scale = Value;
      },
      "The scale along the object's own axes: float32 (3,), None for an object without one "
      "(a light).");
  C.def_property(
      "path",
      [](const TObjectRef& R) -> py::object {
        const Guard G(R.Scene->Lock);
        // The Path is a copy taken under the lock. Changing points taken from it leaves the object
        // as it is until a Path is assigned back.
        std::optional<TPathView> P = ReadPath(R.Obj->Mover.get());
        return P ? py::cast(std::move(*P)) : py::none();
      },
      [](const TObjectRef& R, py::handle V) {
        // Stays null when None is given, and assigning that null below is what takes the mover
        // away.
        std::unique_ptr<TStoredObj> Mover;
        if (!V.is_none()) {
          if (!py::isinstance<TPathView>(V))
            throw py::type_error("SceneObject.path must be a kestrel.Path or None, got " +
                                 py::repr(V).cast<std::string>());
          PathRecord();  // the plug-in makes the path
          // The new mover is complete before the lock is taken, so a failure here leaves the
          // object with its old one.
          Mover = MakePath(V.cast<const TPathView&>());
        }
        const Guard G(R.Scene->Lock);
        R.Obj->Mover = std::move(Mover);
        // The kept list of moved objects may now be wrong, with this object gained or lost, so it
        // has to be worked out again on the next use.
        R.Scene->Changed();
      },
      "The object's path: a kestrel.Path (a copy of what its mover holds), or None when it has "
      "no path mover. Setting a Path gives the object a new path mover; None takes its mover "
      "away.");
  C.def_property_readonly(
      "mover_kind",
      [](const TObjectRef& R) -> py::object {
        const Guard G(R.Scene->Lock);
        // Names a mover of any class, so this can give a name where path gives None.
        const TStoredObj* Mover = R.Obj->Mover.get();
        return Mover ? py::object(py::str(Mover->ClassName())) : py::none();
      },
      "The class of the object's mover (\"TPath\"), or None when it has none.");
  C.def("__repr__", &ObjectRepr);
  // Each read of objects makes new references, so equality goes by the object they point at. The
  // hash uses the same address, which lets references from two reads serve as one dictionary key.
  C.def("__eq__", [](const TObjectRef& A, const TObjectRef& B) { return A.Obj == B.Obj; });
  C.def("__hash__", [](const TObjectRef& R) { return std::hash<const void*>()(R.Obj); });
}

// ---- playing ----------------------------------------------------------------------------------

void WritePose(const TMoved& M, const TShape* Shape, float* Out) {
  // Fills exactly kPoseFloats numbers: position at 0, centre at 3, scale at 6, rotation at 9. The
  // caller passes the Shape found earlier, which saves a dynamic_cast per object and frame.
  const TSceneObj& O = *M.Object;
  Out[0] = O.Position.X, Out[1] = O.Position.Y, Out[2] = O.Position.Z;
  Out[3] = O.Center.X, Out[4] = O.Center.Y, Out[5] = O.Center.Z;
  if (Shape) {
    Out[6] = Shape->Scale.X, Out[7] = Shape->Scale.Y, Out[8] = Shape->Scale.Z;
  } else {
    // NaN keeps the row at twelve numbers while telling a missing scale apart from a real one.
    Out[6] = Out[7] = Out[8] = std::numeric_limits<float>::quiet_NaN();
  }
  Out[9] = O.RotX, Out[10] = O.RotY, Out[11] = O.RotZ;
}

void Step(const TSceneRef& S, py::handle DtValue) {
  const float Dt = FloatFrom(DtValue, "dt");
  // The interpreter is released before the lock is taken and taken back after the lock is let go.
  // A thread that holds the interpreter while it waits for this lock therefore cannot block the
  // round.
  py::gil_scoped_release Free;
  const Guard G(S->Lock);
  StepRound(S->Moved(), Dt);
}

// Looks at the scene twice: once for the number of movers, which sizes the array while the
// interpreter is held, and once to play with the interpreter released. The lock covers all frames
// of the second part, so no other thread's step falls between two rounds.
py::array_t<float> Play(const TSceneRef& S, py::handle FramesValue, py::handle DtValue) {
  // bool is a subclass of int in Python and would otherwise pass, making play(True) one frame.
  if (!py::isinstance<py::int_>(FramesValue) || py::isinstance<py::bool_>(FramesValue))
    throw py::type_error("frames must be an int, got " + py::repr(FramesValue).cast<std::string>());
  const auto Frames = FramesValue.cast<int64_t>();
  if (Frames < 0) throw py::value_error("frames must be 0 or more, got " + std::to_string(Frames));
  const float Dt = FloatFrom(DtValue, "dt");
  py::ssize_t Movers = 0;
  {
    const Guard G(S->Lock);
    Movers = static_cast<py::ssize_t>(S->Moved().size());
  }
  // Dividing the limit avoids the overflow that multiplying the counts could cause; the 4 is the
  // size of a float in bytes. With no movers the test is skipped, which also keeps the division
  // from being by zero.
  if (Movers > 0 && Frames > std::numeric_limits<py::ssize_t>::max() / kPoseFloats / Movers / 4)
    throw py::value_error("frames=" + std::to_string(Frames) + " of " + std::to_string(Movers) +
                          " movers are more numbers than memory can hold");
  py::array_t<float> A({static_cast<py::ssize_t>(Frames), Movers, kPoseFloats});
  // Fetched while the interpreter is held. The loop then writes through the plain pointer, and no
  // script can see the array before it is returned.
  float* Out = A.mutable_data();
  {
    py::gil_scoped_release Free;
    const Guard G(S->Lock);
    const std::vector<TMoved>& Moved = S->Moved();
    const std::vector<const TShape*>& Shapes = S->MovedShapes();
    // The objects' count may have changed between the two looks only through another thread
    // that changed the scene; the array is then filled for as many as it has room for.
    const std::size_t N = std::min(Moved.size(), static_cast<std::size_t>(Movers));
    for (int64_t K = 0; K < Frames; ++K) {
      // Rows are spaced by the array's own mover count, not by N: with 3 movers, frame 2 starts 2
      // * 3 * 12 = 72 floats in.
      float* Row = Out + K * Movers * kPoseFloats;
      StepRound(Moved, Dt, [&](std::size_t I) {
        // Every mover is still stepped; one with an index of N or more has no place in the array
        // and just goes unrecorded.
        if (I < N) WritePose(Moved[I], Shapes[I], Row + I * kPoseFloats);
      });
      // Columns left over when the scene now has fewer movers. Usually N equals Movers and the
      // range is empty; otherwise the numbers would be uninitialised memory.
      std::fill(Row + N * kPoseFloats, Row + Movers * kPoseFloats,
                std::numeric_limits<float>::quiet_NaN());
    }
  }
  return A;
}

// ---- saving and exporting ---------------------------------------------------------------------

// What a format could not carry over, as the caller's warnings.
void Warn(const std::string& File, const std::vector<std::string>& Notes) {
  for (const std::string& Note : Notes)
    if (PyErr_WarnEx(PyExc_UserWarning, (File + ": " + Note).c_str(), 2) != 0)
      throw py::error_already_set();
}

void Save(const TSceneRef& S, py::handle Path) {
  const std::string File = FileName(Path);
  py::gil_scoped_release Free;
  // Held until the file is written, so that the file shows one state of the scene; other threads
  // may run but wait when they touch it.
  const Guard G(S->Lock);
  SaveScene(File, S->Root.get());
}

void Export(const TSceneRef& S, py::handle Path, bool AnimationPerPath) {
  const std::string File = FileName(Path);
  std::string Ext = std::filesystem::path(File).extension().string();
  // Lower case lets model.GLB count as .glb. The cast to unsigned char is needed because tolower
  // is undefined for negative values, which bytes outside ASCII can be.
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Ext != ".gltf" && Ext != ".glb")
    throw py::value_error(File + ": the output must end in .gltf or .glb");
  std::vector<std::string> Notes;
  {
    py::gil_scoped_release Free;
    const Guard G(S->Lock);
    const TGltfFile Gltf = ExportGltf(S->View, {Ext == ".glb", AnimationPerPath});
    WriteFileWhole(File, LinkRule::Follow, [&Gltf](std::FILE* F) { return WriteGltf(Gltf, F); });
    // Copied out of the block so that Warn runs with the lock released and the interpreter held
    // again. The file is complete by then, and stays even if a warning is raised as an exception.
    Notes = Gltf.Notes.Lines();
  }
  Warn(File, Notes);
}

// No lock is taken, since nobody else knows the scene yet. The warnings come before the scene is
// adopted: where a filter turns one into an exception, the caller gets that and no scene.
TSceneRef ImportModelFile(py::handle Path) {
  const std::string File = FileName(Path);
  PathRecord();  // the paths of the model's animations are the plug-in's
  TImported Imported;
  {
    py::gil_scoped_release Free;
    Imported = ImportModel(File);
  }
  Warn(File, Imported.Notes);
  return AdoptScene(std::move(Imported.Scene), File);
}

// ---- making scenes ----------------------------------------------------------------------------

TSceneRef EmptyScene() {
  auto Camera = std::make_unique<TCamera>();
  // Looking at the origin from in front and a little above, as the demo's camera does.
  Camera->Position = {0, 2.5f, 10};
  Camera->Aux = {0, 0, 0};
  Camera->FieldOfView = 45;
  Camera->Near = 0.5f;
  Camera->Far = 100;
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::make_unique<TContainer>();
  Scene->Second = std::move(Camera);
  // Goes through AdoptScene like a loaded file, so the object list and the view are set up in one
  // way for all scenes.
  return AdoptScene(std::move(Scene), "a new scene");
}

// Takes over the object and appends it under the lock. When it throws, the object is freed and the
// list keeps its old length.
TObjectRef Add(const TSceneRef& S, std::unique_ptr<TSceneObj> Obj) {
  const Guard G(S->Lock);
  TContainer& C = *S->View.Objects;
  const int32_t Slot = C.Count;
  if (Slot >= TContainer::kMaxContainerCapacity)
    throw py::value_error("the scene holds as many objects as a scene can");
  // Taken before the move below, which leaves Obj null; the returned reference needs the address.
  TSceneObj* Borrowed = Obj.get();
  C.SetCount(Slot + 1);
  // The count is read back to learn whether the list did grow. Without this test the next line
  // could write past its end; pybind11 turns bad_alloc into MemoryError.
  if (C.Count != Slot + 1) throw std::bad_alloc();
  C.Items[static_cast<std::size_t>(Slot)] = std::move(Obj);
  S->Changed();
  return {S, Borrowed, Slot};
}

// The unit normal of a polygon by Newell's method, or nothing for a degenerate one.
TVector3D PolygonNormal(const std::vector<TVector3D>& V, const std::vector<int32_t>& Face) {
  // Summed in double over all edges, so a polygon whose first three corners lie on one line still
  // gets its normal. The indexes must already be checked against V.
  TVec3 N{0, 0, 0};
  // The remainder closes the polygon: for 4 corners the last edge runs from corner 3 to corner 0.
  for (std::size_t I = 0; I < Face.size(); ++I)
    AddNewellShare(N, Double(V[static_cast<std::size_t>(Face[I])]),
                   Double(V[static_cast<std::size_t>(Face[(I + 1) % Face.size()])]));
  const double L = Length(N);
  // Corners that all lie on one line or one point sum to zero, and dividing by that length would
  // give NaN.
  if (L == 0) return {0, 0, 0};
  return Single({N[0] / L, N[1] / L, N[2] / L});
}

// All arguments are read and checked before the shape is built, and the scene is touched only in
// Add at the end, so an error in any face or vertex leaves the scene unchanged.
TObjectRef AddShape(const TSceneRef& S, py::handle NameValue, py::handle VerticesValue,
                    py::handle FacesValue, py::handle ColorValue) {
  std::string Name = TextFrom(NameValue, kMaxObjectName, "name");
  const py::array Raw = py::module_::import("numpy").attr("asarray")(VerticesValue);
  const char Kind = Raw.dtype().kind();
  if (Kind != 'i' && Kind != 'u' && Kind != 'f')
    throw py::type_error("vertices must be real numbers");
  if (Raw.ndim() != 2 || Raw.shape(1) != 3)
    throw py::value_error("vertices must be an array of shape (N, 3)");
  const auto D = py::array_t<double, py::array::forcecast | py::array::c_style>::ensure(Raw);
  std::vector<TVector3D> Vertices(static_cast<std::size_t>(D.shape(0)));
  for (py::ssize_t I = 0; I < D.shape(0); ++I) {
    const py::tuple Row = py::make_tuple(D.at(I, 0), D.at(I, 1), D.at(I, 2));
    // Each row goes through the check used for single vectors, so a bad number is reported by its
    // place, such as vertices[5][1] for the y of the sixth vertex.
    Vertices[static_cast<std::size_t>(I)] =
        Vec3From(Row, ("vertices[" + std::to_string(I) + "]").c_str());
  }
  std::vector<std::vector<int32_t>> Faces;
  for (py::handle F : py::iter(FacesValue)) {
    // Finished faces are already in the list, so its size is the index of the face being read.
    const std::string What = "faces[" + std::to_string(Faces.size()) + "]";
    std::vector<int32_t> Face;
    for (py::handle I : py::iter(F)) {
      // Indexes taken out of a numpy array are numpy integers, not Python ints, so both are
      // accepted. Floats are refused even when whole.
      if (!py::isinstance<py::int_>(I) &&
          !py::isinstance(I, py::module_::import("numpy").attr("integer")))
        throw py::type_error(What + " must hold vertex indexes (int), got " +
                             py::repr(I).cast<std::string>());
      const auto Index = I.cast<int64_t>();
      // Compared as 64-bit numbers before the narrowing below; otherwise 4294967296 would turn
      // into 0 and pass as a valid vertex.
      if (Index < 0 || Index >= static_cast<int64_t>(Vertices.size()))
        throw py::value_error(What + ": vertex " + std::to_string(Index) + " is not one of the " +
                              Counted(static_cast<int64_t>(Vertices.size()), "vertex", "vertices"));
      Face.push_back(static_cast<int32_t>(Index));
    }
    if (Face.size() < 3)
      throw py::value_error(What + " has " + std::to_string(Face.size()) +
                            " vertices; a face needs at least 3");
    Faces.push_back(std::move(Face));
  }
  const TVector3D Color = Vec3From(ColorValue, "color");

  auto Shape = std::make_unique<TShape>();
  Shape->Name = std::move(Name);
  Shape->Vertices = std::make_unique<TVectorArray>();
  for (const TVector3D& V : Vertices) Shape->Vertices->Add(&V);
  Shape->Facets = std::make_unique<TContainer>();
  Shape->Facets->SetCount(static_cast<int32_t>(Faces.size()));
  for (std::size_t I = 0; I < Faces.size(); ++I) {
    auto Facet = std::make_unique<TFacet>();
    Facet->Indices = std::make_unique<TIntArray>();
    for (int32_t Index : Faces[I]) Facet->Indices->Add(&Index);
    // Worked out from the same checked indexes that the facet stores, so the order of the corners
    // decides which way it points.
    Facet->Normal = PolygonNormal(Vertices, Faces[I]);
    Facet->Flat = 1;
    Shape->Facets->Items[I] = std::move(Facet);
  }
  // A quarter of the colour, so the default 0.8 gives an ambient of 0.2. The components are not
  // limited to 0 to 1, only to finite numbers.
  Shape->Ambient = {Color.X * 0.25f, Color.Y * 0.25f, Color.Z * 0.25f, 1};
  Shape->Diffuse = {Color.X, Color.Y, Color.Z, 1};
  Shape->Specular = {0.5f, 0.5f, 0.5f, 1};
  Shape->Emission = {0, 0, 0, 1};
  Shape->Shininess = 40;
  Shape->Opacity = 1;
  Shape->Scale = {1, 1, 1};
  return Add(S, std::move(Shape));
}

TObjectRef AddLight(const TSceneRef& S, py::handle NameValue) {
  auto Light = std::make_unique<TLight>();
  // If the name is refused, the light is freed here and the scene has not been touched.
  Light->Name = TextFrom(NameValue, kMaxObjectName, "name");
  return Add(S, std::move(Light));
}

std::string SceneRepr(const TSceneRef& S) {
  const Guard G(S->Lock);
  // Counts slots, including any that are empty or hold no scene object, so the number can be
  // greater than the length of objects.
  return "<kestrel.Scene of " + Counted(S->View.Objects->Count, "slot", "slots") + ", " +
         std::to_string(S->Moved().size()) + " with a mover>";
}

}  // namespace

// Works out the moved objects once and keeps them until they are marked as changed. The caller
// must hold the scene's lock, because this writes members that other threads read.
void TSceneData::Know() {
  if (MovedKnown_) return;
  Moved_ = MovedObjects(*View.Objects);
  Shapes_.resize(Moved_.size());
  for (std::size_t I = 0; I < Moved_.size(); ++I) Shapes_[I] = ShapeOf(Moved_[I].Object);
  // Set last, so that if an allocation above throws, the next call starts over instead of using
  // half a list.
  MovedKnown_ = true;
}

// The reference is good only while the lock is held; after a change by another thread the vector
// may be filled anew.
const std::vector<TMoved>& TSceneData::Moved() {
  Know();
  return Moved_;
}

// To be used together with Moved under one hold of the lock, as the two match by index.
const std::vector<const TShape*>& TSceneData::MovedShapes() {
  Know();
  return Shapes_;
}

// Makes the shared scene out of a bare tree, for loading, importing and new scenes alike. It is
// called both with and without the interpreter held, which the deleter has to allow for.
TSceneRef AdoptScene(std::unique_ptr<TStoredObj> Root, const std::string& Where) {
  TSceneFile File;
  File.Path = Where;
  File.Root = std::move(Root);
  // A big scene takes a while to tear down: other threads run meanwhile.
  const TSceneRef S(std::make_unique<TSceneData>().release(), [](TSceneData* D) {
    const std::unique_ptr<TSceneData> Owned(D);
    // Releasing the interpreter is allowed only for a thread that holds it. The last reference can
    // also go while it is released, as when a load fails; Owned then frees the tree on its own.
    if (PyGILState_Check()) {
      py::gil_scoped_release Free;
      Owned->Root.reset();
    }
  });
  try {
    S->View = SceneOf(File);
  } catch (const Error& E) {
    // S has no root yet at this point, so the tree is freed with File and the caller gets a
    // LoadError with one problem.
    throw TLoadFailure(E.what(), {E.what()});
  }
  // The view was made while File owned the tree. Moving the owning pointer leaves the objects
  // where they are, so the view's pointers stay good.
  S->Root = std::move(File.Root);
  return S;
}

void DefineScene(py::module_& M) {
  // SceneObject is registered first so that the signatures of add_shape and add_light show its
  // Python name. Scene is held by TSceneRef, the same shared pointer that the object references
  // keep, so an object outlives the script's own Scene variable.
  DefineSceneObject(M);
  py::class_<TSceneData, TSceneRef>(M, "Scene", R"(A scene: its objects, their movers and a camera.

Made by kestrel.load (a scene file), kestrel.import_model (a 3D model) or Scene() (an empty
scene with a camera that looks at the origin). Stepping and playing move the objects as
kestrel-host play does; save, export and the loaders release the interpreter while they
work, so other threads run meanwhile.)")
      .def(py::init(&EmptyScene), "An empty scene with a camera that looks at the origin.")
      .def_property_readonly("objects", &ObjectsOf,
                             "The scene objects, in file order: a new list of SceneObject.")
      .def_property_readonly("movers", &MoversOf,
                             "The objects that have a mover, in the order play steps them and "
                             "lays them out along the second axis of its array.")
      .def("step", &Step, py::arg("dt"),
           "One round of steps: every mover, in play's order, moves its object on by dt.")
      .def("play", &Play, py::arg("frames"), py::arg("dt") = 0.1,
           R"(Steps the scene `frames` rounds of `dt` and gives where the movers put their objects.

The result is a numpy float32 array of shape (frames, len(scene.movers), 12): after each
round, for each mover in play's order, position (3), centre (3), scale (3; NaN for an object
without one) and rotation (3), the numbers kestrel-host play prints, bit for bit. The scene
stays where the last round left it.)")
      .def("save", &Save, py::arg("path"),
           "Writes the scene file as kestrel-host does: the file is replaced whole, or, when "
           "anything fails, left as it was (kestrel.Error says why).")
      .def("export", &Export, py::arg("path"), py::kw_only(), py::arg("animation_per_path") = false,
           "Writes the scene as glTF 2.0, as kestrel-host export does: .gltf (the buffer "
           "embedded) or .glb by the name's extension; one looping animation of the scene, or "
           "one per path (kestrel-host export --animation-per-path). What cannot be carried "
           "over is told as a UserWarning.")
      .def("add_shape", &AddShape, py::arg("name"), py::arg("vertices"), py::arg("faces"),
           py::kw_only(), py::arg("color") = py::make_tuple(0.8, 0.8, 0.8),
           R"(Adds a shape and gives it: vertices of shape (N, 3), faces a list of vertex-index
lists (at least 3 each, counter-clockwise seen from outside), lit flat with a plain material of
the diffuse RGB `color`. Scale 1, at the origin, no path.)")
      .def("add_light", &AddLight, py::arg("name"), "Adds a light at the origin and gives it.")
      .def("__repr__", &SceneRepr);

  M.def("load", &Load, py::arg("source"),
        R"(Loads a scene file: a path (str or os.PathLike) or a binary file object.

Raises kestrel.LoadError when the file cannot be read, is damaged or is no scene; its
`problems` list every problem, each with the byte it was met at.)");
  M.def("import_model", &ImportModelFile, py::arg("path"),
        "Reads a 3D model (glTF/GLB, OBJ, PLY, STL, FBX, Collada, ...) into a new Scene, as "
        "kestrel-host import does. What cannot be carried over is told as a UserWarning.");
}

}  // namespace kestrel::python
