// SPDX-License-Identifier: Apache-2.0
// dump: what a stored file holds, frame by frame, and every problem in it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "host/base/Printable.h"
#include "host/cli/Commands.h"
#include "host/files/Inspect.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

// Standard output, when it is no terminal, through a buffer as large as the one dump writes
// from: stdio's own is a block (4 KiB), and each 64 KiB dump gives it then goes out in two
// writes, part straight through and part copied in.
void BufferStandardOutput() {
  static char Buffer[1 << 16];
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, Buffer, _IOFBF, sizeof Buffer);
}

int DumpCommand(const TPlugin& Plugin, const std::string& Path, DumpFormat Format) {
  BufferStandardOutput();
  const TDumpSummary S = DumpFile(Plugin, Path, Format, std::cout);
  CheckStandardOutput();
  if (S.Problems > 0) {
    // Standard output has every problem; here, the first few of them.
    std::cerr << "kestrel-host: " << ShownPath(Path) << ": damaged scene file:" << S.FirstLines
              << "\n";
    return 1;
  }
  return 0;
}

struct TDumpArgs {
  std::string Path;
  bool Json = false;
  bool Indented = false;
  DumpFormat Format() const {
    if (!Json) return DumpFormat::Text;
    return Indented ? DumpFormat::IndentedJson : DumpFormat::Json;
  }
};

}  // namespace

TCommandRun DumpOptions(CLI::App& Command) {
  auto A = std::make_shared<TDumpArgs>();
  Command.add_option("FILE", A->Path, "stored file (- for standard input)")->required();
  CLI::Option* Json = Command.add_flag(
      "--json", A->Json, "as JSON: a line for each frame and for each member of the outer object");
  Command
      .add_flag("--indented", A->Indented,
                "with --json: indented by two at every level, a member or element a line")
      ->needs(Json);
  return {.Run = [A](const TPlugin& Plugin) { return DumpCommand(Plugin, A->Path, A->Format()); },
          .Files = [A] { return TCommandFiles{.Inputs = {A->Path}, .Outputs = {"-"}}; }};
}

}  // namespace kestrel
