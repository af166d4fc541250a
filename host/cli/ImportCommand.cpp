// SPDX-License-Identifier: Apache-2.0
// import: a 3D model made into a scene file.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "host/base/FloatText.h"
#include "host/cli/Commands.h"
#include "host/cli/Options.h"
#include "host/files/SceneView.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/assimp/SupportedFormats.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

// Makes a scene file from a model: the import runs under the limits from the command line, its
// notes go to standard error, the scene is saved, and a one-line summary follows. ImportOptions
// binds most values straight into the import options; the step stays text until the run starts. An
// output that is the model itself is refused before the model is read.
int ImportCommand(const std::string& Model, const std::string& Out, const TImportOptions& Options) {
  if (SameFile(Model, Out)) throw UsageError(Out + ": the output would overwrite the model");
  const TImported R = ImportModel(Model, Options);
  // The notes come before the save, so they are seen even when saving fails.
  for (const std::string& Note : R.Notes)
    std::cerr << "kestrel-host: " << Model << ": " << Note << "\n";
  SaveScene(Out, R.Scene.get());
  // Standard output may be the scene itself.
  (Out == "-" ? std::cerr : std::cout) << Out << ": " << Describe(R.Scene.get()) << "\n";
  return 0;
}

struct TImportArgs {
  std::string Model, Out;
  TImportOptions Options;
  // Kept as text so that --help shows the default as FloatText writes it and ParseFloat does the
  // reading.
  std::string Step = FloatText(kDefaultStep);
};

}  // namespace

TCommandRun ImportOptions(CLI::App& Command) {
  // Shared by the parser's bindings and both lambdas below, which are used after this function
  // returns.
  auto A = std::make_shared<TImportArgs>();
  Command.add_option("MODEL", A->Model, "model: " + SupportedFormatList())->required();
  Command.add_option("OUT", A->Out, "scene file to write (- for standard output)")->required();
  Command.add_flag("--any-format", A->Options.Limits.AnyFormat,
                   "read the other formats Assimp knows too (less tried, more often broken)");
  Command
      .add_option("--time-limit", A->Options.Limits.Seconds, "seconds the model reader may take")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(WholeNumber(1, 3600));
  // With this upper bound, a cap is refused only when it is below 1 or does not fit in 64 bits.
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  Command.add_option("--max-nodes", A->Options.Caps.Nodes, "most nodes, shared ones repeated")
      ->type_name("N")
      ->capture_default_str()
      ->check(WholeNumber(1, kMost));
  Command
      .add_option("--max-vertices", A->Options.Caps.Vertices,
                  "most vertices and facet corners, shared meshes repeated")
      ->type_name("N")
      ->capture_default_str()
      ->check(WholeNumber(1, kMost));
  Command
      .add_option("--max-keys", A->Options.Caps.Keys,
                  "most animation keys and control points, shared nodes repeated")
      ->type_name("N")
      ->capture_default_str()
      ->check(WholeNumber(1, kMost));
  // The checks run in the order added: "abc" is refused as no number by the first, and "0" or
  // "-0.5" by the second as not above 0.
  Command
      .add_option("--step", A->Step,
                  "time step the scene will be played at: paths are sampled at it")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(FiniteFloat())
      ->check(CLI::Validator(
          [](std::string& V) {
            return ParseFloat(V).value_or(0) > 0 ? std::string() : Quoted(V) + " is not above 0";
          },
          ""));
  Command
      .add_option("--take", A->Options.Motion.Take,
                  "animation to follow, or the action of each object's FBX take \"object|action\" "
                  "(default: each object's own, else the first that moves it)")
      ->type_name("NAME");
  return {.Run =
              [A](const TPlugin&) {
                // The checks let through only text that ParseFloat reads. They do not run on the
                // default, so this also relies on ParseFloat reading what FloatText wrote.
                A->Options.Motion.Step = *ParseFloat(A->Step);
                return ImportCommand(A->Model, A->Out, A->Options);
              },
          .Files = [A] { return TCommandFiles{.Inputs = {A->Model}, .Outputs = {A->Out}}; }};
}

}  // namespace kestrel
