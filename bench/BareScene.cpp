// SPDX-License-Identifier: Apache-2.0
// The baseline of the host benchmarks: what a host must do at the least to load, play and save
// a scene, and nothing more. Loads the plug-in, links its path class, reads the file with one
// ReadObject, steps every mover of the scene's objects FRAMES rounds, and writes the scene
// with one WriteObject when OUT is given. No checks, no output. With "whole" after OUT, the
// least a save that is whole or not at all does: the scene written to a temporary file beside
// OUT, synced to disk and renamed over OUT.
//   bare_scene PLUGIN IN FRAMES [OUT [whole]]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BareSteps.h"
#include "Core.h"
#include "Kestrel.h"
#include "Scene3D.h"

namespace {

// The streams get the buffer a careful host gives a whole file (stdio's own is 4 KiB), so that
// the host is measured against the same system calls.
constexpr std::size_t kFileBuffer = 64 * 1024;
char InBuffer[kFileBuffer];
char OutBuffer[kFileBuffer];

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 4) {
    std::fprintf(stderr, "usage: bare_scene PLUGIN IN FRAMES [OUT [whole]]\n");
    return 2;
  }
  RegisterCoreClasses();
  RegisterSceneClasses();
  LogErrorsToFile = false;
  void* Lib = dlopen(Argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!Lib) return 1;
  auto GetStoredRec = reinterpret_cast<kestrel::GetStoredRecFn>(dlsym(Lib, "GetStoredRec"));
  if (!GetStoredRec) return 1;
  RegisterStoredClass(*GetStoredRec());

  std::FILE* In = std::fopen(Argv[2], "rb");
  if (!In) return 1;
  std::setvbuf(In, InBuffer, _IOFBF, kFileBuffer);
  TStoreFile F{In};
  std::unique_ptr<TStoredObj> Root = ReadObject(F);
  std::fclose(In);

  kestrel::bench::BareSteps(Root.get(), std::atol(Argv[3]));

  if (Argc > 4) {
    const bool Whole = Argc > 5 && std::strcmp(Argv[5], "whole") == 0;
    const std::string Written = Whole ? std::string(Argv[4]) + ".bare-tmp" : Argv[4];
    std::FILE* Out = std::fopen(Written.c_str(), "wb");
    if (!Out) return 1;
    std::setvbuf(Out, OutBuffer, _IOFBF, kFileBuffer);
    TStoreFile G{Out};
    WriteObject(G, Root.get());
    if (Whole && (std::fflush(Out) != 0 || ::fsync(fileno(Out)) != 0)) return 1;
    if (std::fclose(Out) != 0) return 1;
    if (Whole && std::rename(Written.c_str(), Argv[4]) != 0) return 1;
  }
  return 0;
}
