// SPDX-License-Identifier: Apache-2.0
// kestrel.Scene and kestrel.SceneObject: a scene held by the module, its objects as views of
// it. A scene is locked while it is read or changed, so that a thread that plays it while
// another looks at its objects sees each object whole.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"

namespace kestrel::python {

namespace py = pybind11;

// A file that could not be loaded, raised as kestrel.LoadError with its problems.
class TLoadFailure : public std::runtime_error {
 public:
  TLoadFailure(const std::string& What, std::vector<std::string> Problems)
      : std::runtime_error(What), Problems(std::move(Problems)) {}
  std::vector<std::string> Problems;  // UTF-8, one problem each, with its byte offset
};

struct TSceneData {
  std::mutex Lock;
  std::unique_ptr<TStoredObj> Root;  // a TScene whose First is a TContainer
  TSceneView View;                   // borrowed from Root

  // The objects that have a mover, in play's order, and each one's shape (null for an object
  // that is none); known until the objects or their movers change. Call with Lock held.
  const std::vector<TMoved>& Moved();
  const std::vector<const TShape*>& MovedShapes();
  void Changed() { MovedKnown_ = false; }

 private:
  void Know();

  std::vector<TMoved> Moved_;
  std::vector<const TShape*> Shapes_;
  bool MovedKnown_ = false;
};
using TSceneRef = std::shared_ptr<TSceneData>;

// Root as a scene, checked as kestrel-host checks a file's; raises TLoadFailure naming Where.
TSceneRef AdoptScene(std::unique_ptr<TStoredObj> Root, const std::string& Where);

void DefineScene(py::module_& M);

}  // namespace kestrel::python
