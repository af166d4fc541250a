// SPDX-License-Identifier: Apache-2.0
// edit: one object's path edited in the plug-in's route dialog, and the file saved when it
// changed.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "host/base/Plural.h"
#include "host/cli/Commands.h"
#include "host/viewer/Edit.h"

namespace kestrel {

int EditCommand(const TPlugin& Plugin, const std::string& Path, const std::string& Utf8Name,
                std::ostream& Out) {
  const TEditOutcome Done = EditNamedRoute(Plugin, Path, Utf8Name);
  if (!Done.Written) {
    Out << Path << ": the path of \"" << Utf8Name << "\" is unchanged; the file is as it was\n";
    return 0;
  }
  Out << "wrote " << Path << ": the path of \"" << Utf8Name << "\" has "
      << Counted(Done.Points, "point", "points") << "\n";
  return 0;
}

namespace {

struct TEditArgs {
  std::string Path, Object;
};

}  // namespace

TCommandRun EditOptions(CLI::App& Command) {
  auto A = std::make_shared<TEditArgs>();
  Command.add_option("FILE", A->Path, "scene file")->required();
  Command.add_option("--object", A->Object, "the object's name (UTF-8)")
      ->type_name("NAME")
      ->required();
  return {
      .Run =
          [A](const TPlugin& Plugin) { return EditCommand(Plugin, A->Path, A->Object, std::cout); },
      // A file read from standard input has nowhere to be saved back to.
      .Check =
          [A] {
            if (A->Path == "-")
              throw UsageError("edit: FILE \"-\" cannot be saved back; give a file");
          },
      .Files = [A] { return TCommandFiles{.Inputs = {A->Path}, .Outputs = {A->Path}}; },
  };
}

}  // namespace kestrel
