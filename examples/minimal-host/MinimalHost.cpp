// SPDX-License-Identifier: Apache-2.0
// A host in a page: the plug-in opened, a scene read whole from a file (a damaged one refused,
// with its problems), every mover stepped with its Target set, and, when asked, the first
// object given a new path and the scene saved. Prints "frame,index,x,y,z" per moved object and
// frame.
//   minimal-host SCENE [FRAMES [DT [OUT]]]   (the plug-in: $KESTREL_PLUGIN, else the installed one)
#include <kestrel/Path.h>
#include <kestrel/Plugin.h>
#include <kestrel/Scene3D.h>
#include <kestrel/SceneFile.h>

#include <charconv>
#include <cstdlib>
#include <iostream>

static std::string Text(float V) {  // the shortest form that reads back as the same single
  char B[32];
  return std::string(B, std::to_chars(B, B + sizeof B, V).ptr);
}

int main(int Argc, char** Argv) {
  if (Argc < 2) return std::cerr << "usage: minimal-host SCENE [FRAMES [DT [OUT]]]\n", 2;
  const int Frames = Argc > 2 ? std::atoi(Argv[2]) : 10;
  const float Dt = Argc > 3 ? std::strtof(Argv[3], nullptr) : 0.1f;
  const char* Env = std::getenv("KESTREL_PLUGIN");
  try {
    // This program's registry with the plug-in's path class in it; the plug-in's reports come
    // back with each file's problems, and no error log is written.
    kestrel::OpenPlugin(Env && *Env ? Env : KESTREL_PLUGIN_PATH);
    // Throws kestrel::DamagedFile, listing every problem, for a file that is not sound.
    kestrel::TSceneFile File = kestrel::LoadScene(Argv[1]);
    auto* Scene = dynamic_cast<TScene*>(File.Root.get());
    auto* Objects = Scene ? dynamic_cast<TContainer*>(Scene->First.get()) : nullptr;
    if (!Objects) return std::cerr << Argv[1] << ": not a scene\n", 1;
    for (int K = 1; K <= Frames; ++K) {
      for (int32_t I = 0; I < Objects->Count; ++I) {
        auto* Obj = dynamic_cast<TSceneObj*>(Objects->Items[static_cast<std::size_t>(I)].get());
        auto* Mover = Obj ? dynamic_cast<TMover*>(Obj->Mover.get()) : nullptr;
        if (!Mover) continue;
        Mover->Target = Obj;  // before every Step: the library never sets it
        Mover->Step(Dt);
        const TVector3D& P = Obj->Position;
        std::cout << K << ',' << I << ',' << Text(P.X) << ',' << Text(P.Y) << ',' << Text(P.Z)
                  << '\n';
      }
    }
    if (Argc > 4) {
      // A new path for the first object: from where it stands up by 2 and back, a second each
      // way, starting at its first point as the route dialog's paths do.
      auto* Obj = Objects->Count > 0 ? dynamic_cast<TSceneObj*>(Objects->GetItem(0)) : nullptr;
      if (!Obj) return std::cerr << Argv[1] << ": no object in slot 0\n", 1;
      TMarker From = DefaultMarker;
      From.Position = Obj->Position;
      TMarker Up = From;
      Up.Position.Y += 2;
      Obj->Mover = kestrel::MakePath({{From, Up}});
      kestrel::SaveScene(Argv[4], File.Root.get());  // whole, or the old file stays
    }
  } catch (const kestrel::Error& E) {
    return std::cerr << "minimal-host: " << E.what() << '\n', 1;
  }
}
