// SPDX-License-Identifier: Apache-2.0
// The least a host does to play a scene, the baseline the host's play is measured against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core.h"
#include "Scene3D.h"

namespace kestrel::bench {

// Steps the mover of every object of the scene Root, with the object as its Target, Frames
// rounds of 0.1 s. Nothing is done for a root that is not a scene with a list of objects.
inline void BareSteps(TStoredObj* Root, long Frames) {
  auto* Scene = dynamic_cast<TScene*>(Root);
  auto* Objects = Scene ? dynamic_cast<TContainer*>(Scene->First.get()) : nullptr;
  for (long K = 0; K < Frames && Objects; ++K) {
    for (int32_t I = 0; I < Objects->Count; ++I) {
      auto* Obj = dynamic_cast<TSceneObj*>(Objects->Items[static_cast<std::size_t>(I)].get());
      auto* Mover = Obj ? dynamic_cast<TMover*>(Obj->Mover.get()) : nullptr;
      if (!Mover) continue;
      Mover->Target = Obj;
      Mover->Step(0.1f);
    }
  }
}

}  // namespace kestrel::bench
