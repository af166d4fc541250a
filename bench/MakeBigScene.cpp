// SPDX-License-Identifier: Apache-2.0
// Writes the scene files of the host benchmarks (BigScene.h):
//   make_big_scene big OUT        the mesh and the 5,000 cubes on paths
//   make_big_scene deep OUT N     N TScene frames nested through First
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BigScene.h"
#include "Core.h"
#include "Scene3D.h"

int main(int Argc, char** Argv) {
  RegisterCoreClasses();
  RegisterSceneClasses();
  LogErrorsToFile = false;
  const std::string Kind = Argc > 1 ? Argv[1] : "";
  if (Kind == "big" && Argc == 3) return kestrel::bench::WriteBigScene(Argv[2]) ? 0 : 1;
  if (Kind == "deep" && Argc == 4)
    return kestrel::bench::WriteDeepScene(Argv[2], std::atol(Argv[3])) ? 0 : 1;
  std::fprintf(stderr, "usage: make_big_scene big OUT | make_big_scene deep OUT LEVELS\n");
  return 2;
}
