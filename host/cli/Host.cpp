// SPDX-License-Identifier: Apache-2.0
// kestrel-host: the reference host of the path mover plug-in.
//
// Conventions: data on standard output, diagnostics on standard error; exit 0 on success, 2 for
// a usage error, 1 for any other failure. Text on the terminal is UTF-8; the object model's
// text is converted at this edge.
//
// The one place the command line is set up and read: the program's options, a subcommand for
// each row of the table of commands (Commands.h), the usage errors and the exit codes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "KestrelVersion.h"
#include "host/base/Printable.h"
#include "host/cli/Commands.h"
#include "host/cli/Help.h"
#include "host/files/FindPlugin.h"
#include "sdk/OutputFiles.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

// How far apart two words are: insertions, deletions, substitutions and swaps of neighbours.
std::size_t Distance(const std::string& A, const std::string& B) {
  std::vector<std::vector<std::size_t>> D(A.size() + 1, std::vector<std::size_t>(B.size() + 1));
  for (std::size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
  for (std::size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
  for (std::size_t I = 1; I <= A.size(); ++I) {
    for (std::size_t J = 1; J <= B.size(); ++J) {
      const std::size_t Cost = A[I - 1] == B[J - 1] ? 0 : 1;
      D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + Cost});
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1])
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
    }
  }
  return D[A.size()][B.size()];
}

// "; did you mean \"X\"?" for the nearest of Names when it is near enough to be a slip.
std::string Suggestion(const std::string& Word, const std::vector<std::string>& Names) {
  std::string Best;
  std::size_t BestDistance = std::string::npos;
  for (const std::string& N : Names) {
    const std::size_t D = Distance(Word, N);
    if (D < BestDistance) Best = N, BestDistance = D;
  }
  const std::size_t Allowed = Word.size() <= 4 ? 1 : 2;
  return BestDistance <= Allowed ? "; did you mean \"" + Best + "\"?" : std::string();
}

std::vector<std::string> CommandNames(const CLI::App& App) {
  std::vector<std::string> Names;
  for (const CLI::App* Sub : App.get_subcommands({})) Names.push_back(Sub->get_name());
  return Names;
}

std::vector<std::string> OptionNames(const CLI::App& App) {
  std::vector<std::string> Names;
  for (const CLI::App* A = &App; A; A = A->get_parent()) {
    for (const CLI::Option* O : A->get_options()) {
      for (const std::string& L : O->get_lnames()) Names.push_back("--" + L);
    }
  }
  return Names;
}

// The words of the command line that no command took, in the order given. The "--" that ends
// the options is CLI11's mark, not a word left over.
std::vector<std::string> LeftOver(const CLI::App& App, const CLI::App* Command) {
  std::vector<std::string> Left = (Command ? *Command : App).remaining();
  if (Command) {
    for (const std::string& W : App.remaining()) Left.push_back(W);
  }
  const auto End = std::find(Left.begin(), Left.end(), "--");
  if (End != Left.end()) Left.erase(End);
  return Left;
}

// The usage error of a command line whose words the commands did not take (Left, in the order
// given): the first unknown option, else the unknown command, else the first word too many.
std::string Unexpected(const CLI::App& App, const CLI::App* Command,
                       const std::vector<std::string>& Left) {
  const CLI::App& Where = Command ? *Command : App;
  const std::string Prefix = Command ? Command->get_name() + ": " : std::string();
  for (const std::string& W : Left) {
    if (W.rfind("-", 0) == 0 && W != "-") {
      const std::string Name = W.substr(0, W.find('='));
      const std::string Hint = Suggestion(Name, OptionNames(Where));
      // A word like "-x.k3d" is more likely a file than an option.
      const bool LikeFile = Name.find_first_of("./") != std::string::npos;
      return Prefix + "unknown option \"" + Name + "\"" +
             (Hint.empty() && LikeFile ? " (a file of that name goes after \"--\")" : Hint);
    }
  }
  if (!Command) {
    std::string All;
    for (const std::string& N : CommandNames(App)) All += (All.empty() ? "" : ", ") + N;
    return "unknown command \"" + Left.front() + "\"" +
           Suggestion(Left.front(), CommandNames(App)) + " (the commands: " + All + ")";
  }
  return Prefix + "unexpected argument \"" + Left.front() + "\"";
}

// CLI11's message for a value it could not read, in the words of the GNU tools.
std::string ParseMessage(const CLI::ParseError& E) {
  const std::string What = E.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&E) && What.ends_with(" missing"))
    return What.substr(0, What.find(':')) + " needs a value";
  return What;
}

// Code, or 1 when what was printed could not be written.
int CheckedExit(int Code) {
  try {
    CheckStandardOutput();
  } catch (const Error& E) {
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 1;
  }
  return Code;
}

int Run(int Argc, char** Argv) {
  KeepStandardOutputFailure();
  CLI::App App{
      "The reference host of the Kestrel path mover: shows, plays, renders, dumps and resaves "
      "scene files (.k3d), edits their paths, exports them as glTF, imports models, and runs a "
      "built-in demo.",
      "kestrel-host"};
  // Set before the commands are added, which take them over.
  auto Formatter = std::make_shared<THelpFormatter>();
  Formatter->label("Positionals", "Arguments");
  App.formatter(Formatter);
  App.set_help_flag("-h,--help", "show this help and exit");
  App.set_version_flag("--version", "kestrel-host " KESTREL_VERSION_STRING,
                       "show the version and exit");
  // The last of an option given twice wins.
  App.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  App.footer(
      "Exit status: 0 when the command did what was asked; 1 when it failed (a file that cannot "
      "be read or written, a damaged scene, a plug-in that cannot be used, output that cannot be "
      "written); 2 for a usage error (an unknown command or option, a value out of range).\n"
      "A FILE of \"-\" is standard input (play, render, dump, resave, export); an OUT of \"-\" "
      "is standard output (resave, import). \"--\" ends the options: the words after it are "
      "files, even when they start with \"-\".");
  App.allow_extras();
  App.fallthrough();
  std::string PluginPath, ErrorLog;
  App.add_option("--plugin", PluginPath,
                 std::string("the mover plug-in (default: ") + kPluginSearchOrder + ")")
      ->type_name("FILE");
  App.add_option("--error-log", ErrorLog,
                 "also append the loader's error messages to this text file (Windows-1251 lines); "
                 "one of the command's own files, or a file that is no text log, is refused")
      ->type_name("FILE");

  // One subcommand a row of the table, its options bound to values its run reads.
  struct TSubcommand {
    CLI::App* App;
    TCommandRun Run;
  };
  std::vector<TSubcommand> Subcommands;
  for (const TCommand& C : Commands()) {
    CLI::App* Sub = App.add_subcommand(C.Name, C.Help);
    Sub->group("Commands");
    Subcommands.push_back({Sub, C.Options(*Sub)});
    Sub->allow_extras();
    Sub->footer("Exit status: 0, 1 or 2, as kestrel-host --help tells.");
  }

  const TCommandRun* Chosen = nullptr;
  try {
    App.parse(Argc, Argv);
    CLI::App* Command = nullptr;
    for (const TSubcommand& Sub : Subcommands) {
      if (Sub.App->parsed()) Command = Sub.App, Chosen = &Sub.Run;
    }
    if (const std::vector<std::string> Left = LeftOver(App, Command); !Left.empty())
      throw UsageError(Unexpected(App, Command, Left));
    if (!Command) {
      std::string All;
      for (const std::string& N : CommandNames(App)) All += (All.empty() ? "" : ", ") + N;
      throw UsageError("a command is required: one of " + All +
                       " (kestrel-host --help tells more)");
    }
    if (Chosen->Check) Chosen->Check();
  } catch (const CLI::CallForHelp& E) {
    App.exit(E);
    return CheckedExit(0);
  } catch (const CLI::CallForAllHelp& E) {
    App.exit(E);
    return CheckedExit(0);
  } catch (const CLI::CallForVersion& E) {
    App.exit(E);
    return CheckedExit(0);
  } catch (const CLI::ParseError& E) {
    // Named after the command whose arguments were being read, if any.
    const CLI::App* Command = nullptr;
    for (const CLI::App* Sub : App.get_subcommands({}))
      if (Sub->count() > 0) Command = Sub;
    // An unknown option is what went wrong first, whatever CLI11 found missing for it.
    const std::vector<std::string> Left = LeftOver(App, Command);
    const bool UnknownOption = std::any_of(Left.begin(), Left.end(), [](const std::string& W) {
      return W.rfind("-", 0) == 0 && W != "-";
    });
    if (UnknownOption) {
      std::cerr << "kestrel-host: " << ShownUtf8(Unexpected(App, Command, Left)) << "\n";
      return 2;
    }
    const std::string Where = Command ? Command->get_name() : std::string();
    std::cerr << "kestrel-host: " << (Where.empty() ? "" : Where + ": ")
              << ShownUtf8(ParseMessage(E)) << " (kestrel-host "
              << (Where.empty() ? "" : Where + " ") << "--help tells more)\n";
    return 2;
  } catch (const UsageError& E) {
    std::cerr << "kestrel-host: " << ShownUtf8(E.what()) << "\n";
    return 2;
  }
  // A log that would damage what it is appended to, or could not be written, stops the command
  // before it does anything.
  if (!ErrorLog.empty()) {
    try {
      CheckErrorLog(ErrorLog, Chosen->Files ? Chosen->Files() : TCommandFiles{});
    } catch (const HostError& E) {
      std::cerr << "kestrel-host: " << E.what() << "\n";
      return 1;
    }
  }
  // This module's reports, to the error log only when --error-log names one; OpenPlugin makes
  // this module's own registry, apart from the plug-in's.
  CaptureReports(ErrorLog);
  try {
    const TPlugin Plugin = OpenPlugin(FindPlugin(PluginPath));
    const int Code = Chosen->Run(Plugin);
    CheckStandardOutput();
    return Code;
  } catch (const UsageError& E) {
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace kestrel

int main(int Argc, char** Argv) { return kestrel::Run(Argc, Argv); }
