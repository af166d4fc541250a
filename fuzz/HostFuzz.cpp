// SPDX-License-Identifier: Apache-2.0
// A host's view of arbitrary bytes: its registry makes every core and scene class and "TPath".
// Whatever is read is animated (every mover gets its owner as Target and is stepped), drawn on
// the recording layer (nothing reaches OpenGL), then copied, saved and read back unchanged.
#include "FrmPath.h"
#include "FuzzSupport.h"
#include "LoadBound.h"
#include "RecordingGL.h"

namespace {

// Steps of every size a host may give, the damaging ones included.
constexpr float kSteps[] = {0.25f, 1.0f, 0.0f, -0.5f, 3.0f, 1e30f};

void Animate(TStoredObj* Obj) {
  if (!Obj) return;
  if (auto* Scene = dynamic_cast<TScene*>(Obj)) {
    Animate(Scene->First.get());
    Animate(Scene->Second.get());
  } else if (auto* List = dynamic_cast<TContainer*>(Obj)) {
    for (int32_t I = 0; I < List->Count; ++I)
      Animate(List->Items[static_cast<std::size_t>(I)].get());
  } else if (auto* Thing = dynamic_cast<TSceneObj*>(Obj)) {
    if (auto* Mover = dynamic_cast<TMover*>(Thing->Mover.get())) {
      Mover->Target = Thing;
      for (const float Dt : kSteps) Mover->Step(Dt);
    }
    Thing->Draw();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const bool Ready = [] {
    kestrel::fuzz::RegisterHostClasses(PathRec);
    kestrel::fuzz::QuietReports();
    kestrel::test::SetRecording(false);
    return true;
  }();
  (void)Ready;
  auto F = kestrel::fuzz::MemoryFile(Data, Size);
  TStoreFile S{F.get()};
  std::unique_ptr<TStoredObj> Obj;
  {
    kestrel::fuzz::LoadBound Bound(F.get(), Size);
    Obj = ReadObject(S);
  }
  Animate(Obj.get());
  if (Obj) kestrel::fuzz::CheckRoundTrip(Obj.get());
  return 0;
}
