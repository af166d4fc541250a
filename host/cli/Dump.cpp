// dump: what a stored file holds, frame by frame, and every problem in it.
#include <iostream>

#include "host/base/OutputFiles.h"
#include "host/base/Printable.h"
#include "host/cli/Commands.h"
#include "host/files/Inspect.h"

namespace kestrel {

int DumpCommand(const TPlugin& Plugin, const std::string& Path, bool AsJson) {
  const TDumpSummary S = DumpFile(Plugin, Path, AsJson, std::cout);
  CheckStandardOutput();
  if (S.Problems > 0) {
    // Standard output has every problem; here, the first few of them.
    std::cerr << "kestrel-host: " << ShownPath(Path) << ": damaged scene file:" << S.FirstLines
              << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrel
