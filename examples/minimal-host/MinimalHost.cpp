// A host in a page: its own registry, the plug-in's record, a scene read from a file, and every
// mover stepped with its Target set. Prints "frame,index,x,y,z" per moved object and frame.
//   minimal-host SCENE [FRAMES [DT]]      (the plug-in: $KESTREL_PLUGIN, else the installed one)
#include <dlfcn.h>
#include <kestrel/Kestrel.h>
#include <kestrel/Scene3D.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

static std::string Text(float V) {  // the shortest form that reads back as the same single
  char B[32];
  return std::string(B, std::to_chars(B, B + sizeof B, V).ptr);
}

int main(int Argc, char** Argv) {
  if (Argc < 2) return std::cerr << "usage: minimal-host SCENE [FRAMES [DT]]\n", 2;
  const int Frames = Argc > 2 ? std::atoi(Argv[2]) : 10;
  const float Dt = Argc > 3 ? std::strtof(Argv[3], nullptr) : 0.1f;
  RegisterCoreClasses();  // this program's own registry and error settings
  RegisterSceneClasses();
  LogErrorsToFile = false;  // the core's errors on standard error only, no errors.txt
  const char* Env = std::getenv("KESTREL_PLUGIN");
  const char* Path = Env && *Env ? Env : KESTREL_PLUGIN_PATH;
  void* Lib = dlopen(Path, RTLD_NOW | RTLD_LOCAL);  // loaded until the process ends
  auto* GetRec =
      Lib ? reinterpret_cast<kestrel::GetStoredRecFn>(dlsym(Lib, "GetStoredRec")) : nullptr;
  if (!GetRec) {
    const char* Why = Lib ? "no GetStoredRec" : dlerror();
    std::cerr << "cannot load the plug-in " << Path << ": " << Why << '\n';
    return 1;
  }
  RegisterStoredClass(*GetRec());               // "TPath" is now made by this registry
  std::FILE* File = std::fopen(Argv[1], "rb");  // the host opens and positions the stream
  if (!File) return std::cerr << "cannot open " << Argv[1] << '\n', 1;
  TStoreFile Store{File};
  std::unique_ptr<TStoredObj> Root = ReadObject(Store);
  std::fclose(File);
  auto* Scene = dynamic_cast<TScene*>(Root.get());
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
  kestrel::Dispose(std::move(Root));  // before the plug-in that made its paths could go
}
