// SPDX-License-Identifier: Apache-2.0
// A scene as the viewer and the edit command hold it while the user works on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core.h"
#include "host/files/SceneView.h"

namespace kestrel {

struct TDocument {
  std::unique_ptr<TStoredObj> Root;  // owned: a TScene whose First is a TContainer
  TSceneView View;                   // borrowed from Root
  std::string Path;                  // the file it came from; empty for the demo scene
};

// The scene in the file at Path, whole (LoadScene, SceneOf). Throws Error naming
// the file and listing the loader's problems when it cannot be read, is damaged or is no scene.
TDocument LoadDocument(const std::string& Path);

// The built-in demo scene (MakeDemoScene); Path empty.
TDocument DemoDocument();

// The scene object in slot Slot of the document's objects (borrowed), or null for a slot
// outside the container, an empty slot or one that holds something else.
TSceneObj* ObjectAt(const TDocument& Doc, int32_t Slot);

// The slot of the one scene object whose name, decoded from Windows-1251, is Utf8Name. Throws
// HostError naming the file and the objects there are when no object has that name, or when
// several have it (naming their slots).
int32_t FindObject(const TDocument& Doc, const std::string& Utf8Name);

}  // namespace kestrel
