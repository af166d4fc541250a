// dump: what a stored file holds, frame by frame, and every problem in it.
#include <iostream>

#include "Commands.h"
#include "FrameWalk.h"
#include "Json.h"
#include "OutputFiles.h"
#include "Printable.h"
#include "SceneFile.h"

namespace kestrel {

int DumpCommand(const TPlugin& Plugin, const std::string& Path, bool AsJson) {
  const TSceneFile File = ReadSceneFile(Path);
  if (AsJson) {
    Json J;
    J["format"] = 1;  // the version of this layout (docs/cli.md)
    J["file"] = Path;
    J["size"] = File.Size;
    J["plugin"] = {{"path", Plugin.Path}, {"name", Plugin.DisplayName}, {"kind", Plugin.MoverKind}};
    J["holds"] = Describe(File.Root.get());
    J["root"] = File.Walk.Root;
    J["errors"] = File.Reports;
    Json Problems = Json::array();
    for (const WalkProblem& P : File.Walk.Problems)
      Problems.push_back({{"offset", P.Offset}, {"text", P.Text}});
    J["problems"] = Problems;
    J["trailing"] = File.Trailing;
    // A file name need not be UTF-8; what is not is shown with replacement characters.
    std::cout << J.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  } else {
    // Names and paths escaped for the terminal; the messages below already are, by whoever made
    // them (the core's reports, the walk's problems).
    std::cout << "file:   " << ShownPath(Path) << ", " << File.Size << " bytes\n"
              << "plugin: " << ShownUtf8(Plugin.DisplayName) << " (kind " << Plugin.MoverKind
              << ") from " << ShownPath(Plugin.Path) << "\n"
              << "holds:  " << Describe(File.Root.get()) << "\n"
              << WalkText(File.Walk.Root);
    std::cout << "errors: " << File.Reports.size() << "\n";
    for (const std::string& R : File.Reports) std::cout << "  " << R << "\n";
    std::cout << "problems: " << File.Walk.Problems.size() << "\n";
    for (const WalkProblem& P : File.Walk.Problems)
      std::cout << "  at byte " << P.Offset << ": " << P.Text << "\n";
    if (File.Trailing > 0) {
      std::cout << "trailing: " << File.Trailing << " bytes from byte " << File.Size - File.Trailing
                << "\n";
    }
  }
  CheckStandardOutput();
  if (File.Damaged()) {
    std::cerr << "kestrel-host: " << ShownPath(Path) << ": damaged scene file:";
    for (const std::string& Problem : File.Problems()) std::cerr << "\n  " << Problem;
    std::cerr << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrel
