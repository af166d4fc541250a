// dump: what a stored file holds, frame by frame, and every problem in it.
#include <iostream>

#include "Commands.h"
#include "Inspect.h"

namespace kestrel {

int DumpCommand(const TPlugin& Plugin, const std::string& Path, bool AsJson) {
  const TDumpSummary S = DumpFile(Plugin, Path, AsJson, std::cout);
  std::cout.flush();
  if (!std::cout) throw HostError("cannot write to standard output");
  if (S.Problems > 0) {
    // Standard output has every problem; here, the first few of them.
    std::cerr << "kestrel-host: " << Path << ": damaged scene file:" << S.FirstLines << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrel
