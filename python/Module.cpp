// SPDX-License-Identifier: Apache-2.0
// The Python module kestrel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "KestrelVersion.h"
#include "Plugin.h"
#include "PyPath.h"
#include "PyScene.h"
#include "Scene3D.h"
#include "sdk/Error.h"
#include "sdk/SceneFile.h"

namespace py = pybind11;
using namespace kestrel;
using namespace kestrel::python;

PYBIND11_MODULE(kestrel, M) {
  M.doc() = R"(Kestrel scenes, paths and playback from Python.

Load a scene file (kestrel.load), look at its objects and their paths (Scene.objects,
SceneObject.path), give objects new paths (obj.path = kestrel.Path(points)), step and play the
scene (Scene.step, Scene.play, numbers as numpy float32 arrays), save it (Scene.save), export
it as glTF (Scene.export) or import a model (kestrel.import_model). The mover plug-in
libkestrel.so is found as kestrel-host finds it: $KESTREL_PLUGIN, beside this module, the
installed one; kestrel.load_plugin names another before the first scene is loaded.)";
  M.attr("__version__") = KESTREL_VERSION_STRING;

  // This module's own registry and error settings, apart from the plug-in's: the reports of a
  // load or save are collected and handed back with it, never shown.
  RegisterCoreClasses();
  RegisterSceneClasses();
  CaptureReports("");

  // The exception classes are static because the translator below captures nothing and is called
  // long after this function has returned.
  static py::exception<kestrel::Error> Error(M, "Error", PyExc_RuntimeError);
  Error.doc() =
      "A failure of kestrel: a file that cannot be written, a plug-in that cannot be used.";
  // Its Python base is Error, so a script that catches kestrel.Error catches load failures as
  // well.
  static py::exception<TLoadFailure> LoadError(M, "LoadError", Error.ptr());
  LoadError.doc() =
      "A scene file that cannot be loaded. `problems` lists what is wrong with it, each "
      "problem a str that starts with the byte it was met at (\"at byte 37: ...\").";
  // pybind11 calls this for C++ exceptions that leave a bound function. One that matches neither
  // catch leaves the lambda again, and pybind11 passes it on to the translators registered
  // earlier.
  py::register_exception_translator([](std::exception_ptr P) {
    try {
      if (P) std::rethrow_exception(P);
    } catch (const TLoadFailure& E) {
      // The exception object is made by hand, not by PyErr_SetString, because problems has to be
      // attached to it before it is raised.
      py::object Exc = py::reinterpret_borrow<py::object>(LoadError.ptr())(py::str(E.what()));
      Exc.attr("problems") = py::cast(E.Problems);
      PyErr_SetObject(LoadError.ptr(), Exc.ptr());
    } catch (const kestrel::Error& E) {
      PyErr_SetString(Error.ptr(), E.what());
    }
  });

  // A second, different path raises kestrel.Error through the translator above; the same path
  // again does nothing.
  M.def(
      "load_plugin", [](const std::string& Path) { LoadPlugin(Path); }, py::arg("path"),
      "Opens the mover plug-in at path instead of the one found. A process keeps the plug-in "
      "it opened first: call this before anything loads a scene or makes a path.");
  M.def("plugin_path", &PluginPath,
        "The plug-in in use, or \"\" while none is open (it is opened when first needed).");
  // Searches anew on each call, so after a change of the environment it can name another file than
  // plugin_path does.
  M.def("find_plugin", &python::FindPlugin,
        "The plug-in that would be opened: $KESTREL_PLUGIN, else libkestrel.so beside this "
        "module, else the installed one, else the one built with it.");

  // Registered before the scene classes; SceneObject.path hands out and accepts the Path class
  // defined here.
  DefinePath(M);
  DefineScene(M);
}
