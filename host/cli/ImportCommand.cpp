// import: a 3D model made into a scene file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "host/cli/Commands.h"
#include "host/files/SceneView.h"
#include "host/formats/assimp/Import.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

int ImportCommand(const std::string& Model, const std::string& Out) {
  if (SameFile(Model, Out)) throw UsageError(Out + ": the output would overwrite the model");
  const TImported R = ImportModel(Model);
  for (const std::string& Note : R.Notes)
    std::cerr << "kestrel-host: " << Model << ": " << Note << "\n";
  SaveScene(Out, R.Scene.get());
  std::cout << Out << ": " << Describe(R.Scene.get()) << "\n";
  return 0;
}

struct TImportArgs {
  std::string Model, Out;
};

}  // namespace

TCommandRun ImportOptions(CLI::App& Command) {
  auto A = std::make_shared<TImportArgs>();
  Command.add_option("MODEL", A->Model, "model (glTF, OBJ, PLY, STL, FBX, Collada, ...)")
      ->required();
  Command.add_option("OUT", A->Out, "scene file to write")->required();
  return {.Run = [A](const TPlugin&) { return ImportCommand(A->Model, A->Out); }};
}

}  // namespace kestrel
