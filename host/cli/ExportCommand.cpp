// SPDX-License-Identifier: Apache-2.0
// export: a scene written as glTF 2.0.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "host/base/Plural.h"
#include "host/cli/Commands.h"
#include "host/files/SceneView.h"
#include "host/formats/gltf/Export.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Turns a scene into glTF in one pass: the output name is checked before the scene is read, the
// scene is converted in memory, the notes go to standard error, and the file is written last.
// ExportOptions binds the command line to one shared set of values, which the run reads after the
// parse.
int ExportCommand(const std::string& ScenePath, const std::string& Out, bool AnimationPerPath) {
  std::string Ext = fs::path(Out).extension().string();
  // Lower case lets "Scene.GLB" through as .glb. The lambda takes unsigned char because tolower is
  // undefined for negative values.
  std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  if (Ext != ".gltf" && Ext != ".glb")
    throw UsageError(Out + ": the output must end in .gltf or .glb");
  if (SameFile(ScenePath, Out)) throw UsageError(Out + ": the output would overwrite the scene");
  // The extension alone picks the form: true here means binary .glb.
  const TGltfFile G = ExportGltf(LoadScene(ScenePath), {Ext == ".glb", AnimationPerPath});
  for (const std::string& Note : G.Notes.Lines())
    std::cerr << "kestrel-host: " << ScenePath << ": " << Note << "\n";
  WriteFileWhole(Out, LinkRule::Follow, [&G](std::FILE* File) { return WriteGltf(G, File); });
  std::cout << Out << ": " << Counted(static_cast<int64_t>(GltfSize(G)), "byte", "bytes") << "\n";
  return 0;
}

struct TExportArgs {
  std::string In, Out;
  bool AnimationPerPath = false;
};

}  // namespace

TCommandRun ExportOptions(CLI::App& Command) {
  // The parser writes into these fields after this function has returned, so the lambdas share
  // ownership to keep them alive.
  auto A = std::make_shared<TExportArgs>();
  Command.add_option("SCENE", A->In, "scene file")->required();
  Command.add_option("OUT", A->Out, "glTF file to write (.gltf or .glb)")->required();
  Command.add_flag("--animation-per-path", A->AnimationPerPath,
                   "an animation for each path rather than one for the whole scene");
  return {.Run = [A](const TPlugin&) { return ExportCommand(A->In, A->Out, A->AnimationPerPath); },
          .Files = [A] { return TCommandFiles{.Inputs = {A->In}, .Outputs = {A->Out}}; }};
}

}  // namespace kestrel
