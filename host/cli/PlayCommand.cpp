// SPDX-License-Identifier: Apache-2.0
// play: a scene stepped and its moved objects printed, frame by frame.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/base/FloatText.h"
#include "host/base/Printable.h"
#include "host/cli/Commands.h"
#include "host/cli/Options.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

// Loads a scene, finds its moved objects and prints them for a number of rounds in the chosen
// format. PlayOptions fills these values from the command line, and its checks run before
// PlayCommand reads them. The time step stays text until it is handed to Play.
struct TPlayArgs {
  std::string Path;
  int64_t Frames = 10;
  std::string Dt = FloatText(kDefaultStep);
  std::string Format = "text";
};

int PlayCommand(const TPlayArgs& A) {
  const TSceneFile File = LoadScene(A.Path);
  const TSceneView View = SceneOf(File);
  const std::vector<TMoved> Moved = MovedObjects(*View.Objects);
  // This is only a warning: Play still runs with an empty list and the exit code stays 0.
  if (Moved.empty())
    std::cerr << "kestrel-host: " << ShownPath(A.Path) << ": no object has a mover\n";
  // OneOf in PlayOptions has limited the words already, so the last case means "text". A word
  // added there alone would print as text.
  const PlayFormat F = A.Format == "csv"    ? PlayFormat::Csv
                       : A.Format == "json" ? PlayFormat::Json
                                            : PlayFormat::Text;
  Play(Moved, A.Frames, *ParseFloat(A.Dt), F, std::cout);
  // Output that could not be written must end the run as a failure, not with 0.
  CheckStandardOutput();
  return 0;
}

}  // namespace

TCommandRun PlayOptions(CLI::App& Command) {
  auto A = std::make_shared<TPlayArgs>();
  Command.add_option("FILE", A->Path, "scene file (- for standard input)")->required();
  Command.add_option("--frames", A->Frames, "rounds of steps")
      ->type_name("N")
      ->check(WholeNumber(0, 100000000))
      ->capture_default_str();
  // Unlike the step of import, this one may be zero or negative.
  Command.add_option("--dt", A->Dt, "time step of a round")
      ->type_name("SECONDS")
      ->check(FiniteFloat())
      ->capture_default_str();
  Command.add_option("--format", A->Format, "output format: text, csv or json")
      ->type_name("FORMAT")
      ->check(OneOf({"text", "csv", "json"}))
      ->capture_default_str();
  return {.Run = [A](const TPlugin&) { return PlayCommand(*A); },
          .Files = [A] { return TCommandFiles{.Inputs = {A->Path}, .Outputs = {"-"}}; }};
}

}  // namespace kestrel
