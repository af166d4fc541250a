// SPDX-License-Identifier: Apache-2.0
// view: a scene in the viewer window.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "host/cli/Commands.h"
#include "host/viewer/Viewer.h"

namespace kestrel {

TCommandRun ViewOptions(CLI::App& Command) {
  auto Path = std::make_shared<std::string>();
  Command.add_option("FILE", *Path, "scene file (default: the demo scene)");
  return {
      .Run = [Path](const TPlugin& Plugin) { return RunViewer(Plugin, *Path); },
      // A file read from standard input has nowhere to be saved back to.
      .Check =
          [Path] {
            if (*Path == "-")
              throw UsageError("view: FILE \"-\" cannot be saved back; give a file");
          },
      // The file shown is saved back to where it was read.
      .Files = [Path] { return TCommandFiles{.Inputs = {*Path}, .Outputs = {*Path}}; },
  };
}

}  // namespace kestrel
