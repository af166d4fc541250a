// SPDX-License-Identifier: Apache-2.0
// resave: a stored file loaded and saved again.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "host/cli/Commands.h"
#include "host/files/SceneView.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

int ResaveCommand(const std::string& In, const std::string& Out) {
  // The same file, or the same path to a file that does not exist (yet).
  std::error_code InEc, OutEc;
  const fs::path InPath = fs::weakly_canonical(In, InEc),
                 OutPath = fs::weakly_canonical(Out, OutEc);
  const bool Streams = In == "-" || Out == "-";
  if (!Streams && (SameFile(In, Out) || (!InEc && !OutEc && InPath == OutPath)))
    throw UsageError("resave: " + Out + " is the input file itself; give another output");
  TSceneFile File = LoadScene(In);
  const std::string What = Describe(File.Root.get());
  // The scene goes while the copy is synced to disk.
  SaveScene(Out, std::move(File.Root));
  // With the file on standard output, what was written is told on standard error.
  (Out == "-" ? std::cerr : std::cout)
      << (Out == "-" ? "kestrel-host: wrote standard output: " : "wrote " + Out + ": ") << What
      << "\n";
  return 0;
}

struct TResaveArgs {
  std::string In, Out;
};

}  // namespace

TCommandRun ResaveOptions(CLI::App& Command) {
  auto A = std::make_shared<TResaveArgs>();
  Command.add_option("IN", A->In, "stored file to read (- for standard input)")->required();
  Command.add_option("OUT", A->Out, "file to write (- for standard output)")->required();
  return {.Run = [A](const TPlugin&) { return ResaveCommand(A->In, A->Out); },
          .Files = [A] { return TCommandFiles{.Inputs = {A->In}, .Outputs = {A->Out}}; }};
}

}  // namespace kestrel
