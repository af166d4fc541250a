// SPDX-License-Identifier: Apache-2.0
// The commands of kestrel-host, as a table (Commands.cpp): one row a command, its name, its help
// and its options, which give its run; the code of each command is in a file of its own
// (PlayCommand.cpp, ...). Host.cpp sets up the command line from the table, reads it and runs
// the one command given.
//
// Only this room writes to standard output and picks exit codes. A command writes its data to
// standard output and its warnings to standard error, gives the exit code, and throws HostError
// (exit 1) or UsageError (exit 2) naming what failed; the caller checks standard output once it
// is done (CheckStandardOutput).
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "host/base/ErrorLog.h"
#include "host/base/HostError.h"
#include "sdk/Plugin.h"

namespace CLI {
class App;
}

namespace kestrel {

// A request that cannot be carried out as given: exit 2.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

// A command set up on the command line, bound to the values its options are read into. Check,
// when given, runs as soon as the line is read, before the plug-in is opened, and throws
// UsageError for values that do not go together; Run does the work with the opened plug-in and
// gives the exit code. Files names what the command reads and writes, which the error log
// must not be.
struct TCommandRun {
  std::function<int(const TPlugin&)> Run;
  std::function<void()> Check = nullptr;
  std::function<TCommandFiles()> Files = nullptr;
};

// A row of the table. Options adds the command's arguments and options to its part of the
// command line (a CLI11 subcommand named Name), bound to values of its own, and gives its run.
struct TCommand {
  const char* Name;
  const char* Help;
  TCommandRun (*Options)(CLI::App& Command);
};

// The commands, in the order --help lists them; view and edit only in a build with the viewer.
std::span<const TCommand> Commands();

// The options of each command, in the command's file.
TCommandRun DemoOptions(CLI::App& Command);
TCommandRun PlayOptions(CLI::App& Command);
TCommandRun RenderOptions(CLI::App& Command);
TCommandRun DumpOptions(CLI::App& Command);
TCommandRun ResaveOptions(CLI::App& Command);
TCommandRun ExportOptions(CLI::App& Command);
TCommandRun ImportOptions(CLI::App& Command);
#ifdef KESTREL_WITH_VIEWER
TCommandRun ViewOptions(CLI::App& Command);
TCommandRun EditOptions(CLI::App& Command);

// The edit command's run, for the tests that drive its dialog in their own process: edits the
// path of the object named Utf8Name in the scene file at Path (EditNamedRoute) and tells on Out
// what became of the file. Gives the exit code, 0; throws HostError as EditNamedRoute does.
int EditCommand(const TPlugin& Plugin, const std::string& Path, const std::string& Utf8Name,
                std::ostream& Out);
#endif

}  // namespace kestrel
