// SPDX-License-Identifier: Apache-2.0
// A viewer's scene of many moving objects for the benchmarks: the demo scene's cube and lamp,
// then N - 2 copies of the cube, each on a copy of its route moved aside, so that N objects
// move at once, spread over a grid. The paths are the plug-in's (MakePath).
#pragma once

#include <cstdint>
#include <memory>

#include "host/play/Document.h"
#include "sdk/Path.h"

namespace kestrel::bench {

inline TDocument MovingObjects(int32_t N) {
  TDocument Doc = DemoDocument();
  TContainer& Objects = *Doc.View.Objects;
  const TSceneObj* Cube = ObjectAt(Doc, 0);
  const std::vector<TMarker> Route = PathPoints(Cube->Mover.get());
  const int32_t Had = Objects.Count;
  Objects.SetCapacity(N);
  Objects.SetCount(N);
  for (int32_t I = Had; I < N; ++I) {
    auto Copy = TakeAs<TSceneObj>(CloneObject(Cube));
    const float DX = static_cast<float>(I % 20 - 10) * 3, DZ = static_cast<float>(I / 20) * -3;
    std::vector<TMarker> Moved = Route;
    for (TMarker& M : Moved) {
      M.Position.X += DX;
      M.Position.Z += DZ;
    }
    Copy->Mover = MakePath({Moved});
    Objects.Items[static_cast<std::size_t>(I)] = std::move(Copy);
  }
  return Doc;
}

}  // namespace kestrel::bench
