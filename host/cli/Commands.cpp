// SPDX-License-Identifier: Apache-2.0
#include "host/cli/Commands.h"

namespace kestrel {

// Serves the command table as a span; each row ties a name and a help line to the function that
// sets up that command's options and returns its run.
std::span<const TCommand> Commands() {
  // Static storage keeps the rows alive after the return, since the span only points at them. The
  // viewer rows sit under the same macro as their functions' declarations, so a build without it
  // names neither.
  static constexpr TCommand kTable[] = {
      {"demo", "write, play and render the built-in demo scene", DemoOptions},
      {"play", "step a scene and print the moved objects", PlayOptions},
      {"render", "step a scene and draw each frame to PNG", RenderOptions},
      {"dump", "show every frame, field and error of a stored file", DumpOptions},
      {"resave", "load a stored file and save it again", ResaveOptions},
      {"export", "write a scene as glTF 2.0 (.gltf or .glb)", ExportOptions},
      {"import", "make a scene file of a 3D model", ImportOptions},
#ifdef KESTREL_WITH_VIEWER
      {"view", "show a scene in a window, play it and edit its paths", ViewOptions},
      {"edit", "edit one object's path in the route dialog and save the file when it changed",
       EditOptions},
#endif
  };
  return kTable;
}

}  // namespace kestrel
