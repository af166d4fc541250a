// SPDX-License-Identifier: Apache-2.0
#include "host/play/Document.h"

#include <vector>

#include "host/base/HostError.h"
#include "host/base/Printable.h"
#include "host/play/Demo.h"

namespace kestrel {

// Makes a document from a file or from the demo scene, and finds its objects by slot or by name.
// Both makers leave ownership in Root and plain pointers to the same objects in View, so View must
// not be used once its Root is gone. The search by name reads each slot through ObjectAt, so it
// passes over the slots for which that gives null.
TDocument LoadDocument(const std::string& Path) {
  TSceneFile File = LoadScene(Path);
  TDocument Doc;
  // Must come before the move below, which empties File.Root.
  Doc.View = SceneOf(File);
  Doc.Root = std::move(File.Root);  // the objects stay where they are: View still holds
  Doc.Path = Path;
  return Doc;
}

TDocument DemoDocument() {
  TDocument Doc;
  std::unique_ptr<TScene> Scene = MakeDemoScene();
  // Taken while Scene still owns the objects: the move into Root leaves it null.
  Doc.View.Scene = Scene.get();
  Doc.View.Objects = dynamic_cast<TContainer*>(Scene->First.get());
  Doc.View.Camera = dynamic_cast<TCamera*>(Scene->Second.get());
  Doc.Root = std::move(Scene);
  return Doc;
}

TSceneObj* ObjectAt(const TDocument& Doc, int32_t Slot) {
  const TContainer* Objects = Doc.View.Objects;
  if (!Objects || Slot < 0 || Slot >= Objects->Count) return nullptr;
  // An empty slot needs no check of its own, since dynamic_cast of null is null.
  return dynamic_cast<TSceneObj*>(Objects->Items[static_cast<std::size_t>(Slot)].get());
}

int32_t FindObject(const TDocument& Doc, const std::string& Utf8Name) {
  std::vector<int32_t> Found;
  std::string Names;
  const int32_t Count = Doc.View.Objects ? Doc.View.Objects->Count : 0;
  for (int32_t I = 0; I < Count; ++I) {
    const TSceneObj* Obj = ObjectAt(Doc, I);
    if (!Obj) continue;
    const std::string Name = Cp1251ToUtf8(Obj->Name);
    if (Name == Utf8Name) Found.push_back(I);
    Names.append(Names.empty() ? "\"" : ", \"").append(ShownText(Obj->Name)).append("\"");
  }
  const std::string Where = Doc.Path.empty() ? std::string("the scene") : Doc.Path;
  if (Found.empty()) {
    throw HostError(Where + ": no object is named \"" + Utf8Name + "\" (" +
                    (Names.empty() ? std::string("it holds none") : "the objects: " + Names) + ")");
  }
  if (Found.size() > 1) {
    std::string Slots;
    // Slots 1 and 4 give "1, 4".
    for (const int32_t S : Found) Slots += (Slots.empty() ? "" : ", ") + std::to_string(S);
    throw HostError(Where + ": " + std::to_string(Found.size()) + " objects are named \"" +
                    Utf8Name + "\" (slots " + Slots + "); the name must single one out");
  }
  return Found.front();
}

}  // namespace kestrel
