// kestrel-host: the reference host of the path mover plug-in.
//
// Conventions: data on standard output, diagnostics on standard error; exit 0 on success, 2 for
// a usage error, 1 for any other failure. Text on the terminal is UTF-8; the object model's
// text is converted at this edge.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "KestrelVersion.h"
#include "host/base/FloatText.h"
#include "host/base/OutputFiles.h"
#include "host/base/Printable.h"
#include "host/cli/Commands.h"
#include "host/files/HostPlugin.h"
#include "host/files/SceneFile.h"
#include "host/formats/assimp/Import.h"
#include "host/formats/assimp/SupportedFormats.h"
#include "host/formats/gltf/Export.h"
#include "host/play/Play.h"
#include "host/render/Render.h"
#ifdef KESTREL_WITH_VIEWER
#include "host/viewer/Edit.h"
#include "host/viewer/Viewer.h"
#endif

namespace kestrel {
namespace {

// --- options ---------------------------------------------------------------------------------

CLI::Validator FloatValidator() {
  return CLI::Validator(
      [](std::string& S) {
        const std::optional<float> V = ParseFloat(S);
        return V && std::isfinite(*V) ? std::string()
                                      : "not a finite number (single precision): " + S;
      },
      "FLOAT");
}

CLI::Validator SizeValidator() {
  return CLI::Validator(
      [](std::string& S) {
        int W = 0, H = 0;
        char Tail = 0;
        if (std::sscanf(S.c_str(), "%dx%d%c", &W, &H, &Tail) != 2 || W < 1 || H < 1 || W > 16384 ||
            H > 16384)
          return "not a size WxH of 1 to 16384 pixels each: " + S;
        // What this machine's OpenGL can draw offscreen, asked only when a size is given.
        // Without offscreen OpenGL at all the render itself fails, with that reason.
        std::pair<int, int> Max{W, H};
        try {
          Max = TOffscreen::MaxSize();
        } catch (const HostError&) {
        }
        const auto [MaxW, MaxH] = Max;
        if (W > MaxW || H > MaxH) {
          return "an image of " + S + " is larger than OpenGL can draw offscreen here (" +
                 std::to_string(MaxW) + "x" + std::to_string(MaxH) + ")";
        }
        return std::string();
      },
      "WxH");
}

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

// The usage error of a command line whose words the commands did not take, in the order given.
std::string Unexpected(const CLI::App& App, const CLI::App* Command) {
  const CLI::App& Where = Command ? *Command : App;
  std::vector<std::string> Left = Where.remaining();
  if (Command) {
    for (const std::string& W : App.remaining()) Left.push_back(W);
  }
  if (!Command && !Left.empty() && Left.front().rfind("-", 0) != 0) {
    std::string All;
    for (const std::string& N : CommandNames(App)) All += (All.empty() ? "" : ", ") + N;
    return "unknown command \"" + Left.front() + "\"" +
           Suggestion(Left.front(), CommandNames(App)) + " (the commands: " + All + ")";
  }
  for (const std::string& W : Left) {
    if (W.rfind("-", 0) == 0 && W != "-") {
      const std::string Name = W.substr(0, W.find('='));
      return (Command ? Command->get_name() + ": " : std::string()) + "unknown option \"" + Name +
             "\"" + Suggestion(Name, OptionNames(Where));
    }
  }
  return (Command ? Command->get_name() + ": " : std::string()) + "unexpected argument \"" +
         Left.front() + "\"";
}

// Code, or 1 when what was printed could not be written.
int CheckedExit(int Code) {
  try {
    CheckStandardOutput();
  } catch (const HostError& E) {
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 1;
  }
  return Code;
}

int Run(int Argc, char** Argv) {
  CLI::App App{
      "The reference host of the Kestrel path mover: shows, plays, renders, dumps and resaves "
      "scene files (.k3d), edits their paths, exports them as glTF, imports models, and runs a "
      "built-in demo.",
      "kestrel-host"};
  App.set_version_flag("--version", "kestrel-host " KESTREL_VERSION_STRING);
  App.footer(
      "Exit status: 0 when the command did what was asked; 1 when it failed (a file that cannot "
      "be read or written, a damaged scene, a plug-in that cannot be used, output that cannot be "
      "written); 2 for a usage error (an unknown command or option, a value out of range). "
      "FILE \"-\" reads the scene from standard input (play, dump, resave); OUT \"-\" writes "
      "to standard output (resave).");
  App.allow_extras();
  App.fallthrough();
  std::string PluginPath, ErrorLog;
  App.add_option("--plugin", PluginPath,
                 "the mover plug-in (default: $KESTREL_PLUGIN, else libkestrel.so beside this "
                 "program, else the installed one)");
  App.add_option("--error-log", ErrorLog,
                 "also append the loader's error messages to this file (Windows-1251 lines)");

  std::string DemoDir = "demo-out";
  CLI::App* DemoCmd = App.add_subcommand("demo", "write, play and render the built-in demo scene");
  DemoCmd->add_option("--out", DemoDir, "output directory")->capture_default_str();

  std::string PlayPath, PlayFormat = "text", PlayDt = "0.1";
  int64_t PlayFrames = 10;
  CLI::App* PlayCmd = App.add_subcommand("play", "step a scene and print the moved objects");
  PlayCmd->add_option("FILE", PlayPath, "scene file (- for standard input)")->required();
  PlayCmd->add_option("--frames", PlayFrames, "rounds of steps")
      ->check(CLI::Range(int64_t{0}, int64_t{100000000}))
      ->capture_default_str();
  PlayCmd->add_option("--dt", PlayDt, "time step of a round, in seconds")
      ->check(FloatValidator())
      ->capture_default_str();
  PlayCmd->add_option("--format", PlayFormat, "output format")
      ->check(CLI::IsMember({"text", "csv", "json"}))
      ->capture_default_str();

  std::string RenderPath, RenderDt = "0.1";
  TRenderOptions Render;
  int64_t RenderFramesN = 10, RenderEnd = 0;
  bool RenderProgress = false;
  CLI::App* RenderCmd = App.add_subcommand("render", "step a scene and draw each frame to PNG");
  RenderCmd->add_option("FILE", RenderPath, "scene file")->required();
  RenderCmd->add_option("--out", Render.Dir, "output directory")->required();
  CLI::Option* FramesOpt = RenderCmd->add_option("--frames", RenderFramesN, "frames to draw")
                               ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
                               ->capture_default_str();
  RenderCmd->add_option("--start", Render.Start, "the first frame drawn (earlier ones are stepped)")
      ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
      ->capture_default_str();
  RenderCmd->add_option("--end", RenderEnd, "the last frame drawn (instead of --frames)")
      ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
      ->excludes(FramesOpt);
  RenderCmd->add_option("--dt", RenderDt, "time step of a frame, in seconds")
      ->check(FloatValidator())
      ->capture_default_str();
  RenderCmd->add_option("--size", Render.Size, "image size (default: the camera's)")
      ->check(SizeValidator());
  RenderCmd->add_flag("--force", Render.Force,
                      "replace the frames of an earlier run in the output directory");
  CLI::Option* ProgressOpt = RenderCmd->add_flag(
      "--progress", RenderProgress, "show progress on standard error even when it is no terminal");
  RenderCmd->add_flag("--quiet", Render.Quiet, "no progress and no summary, only errors")
      ->excludes(ProgressOpt);

  std::string DumpPath;
  bool DumpJson = false;
  CLI::App* DumpCmd =
      App.add_subcommand("dump", "show every frame, field and error of a stored file");
  DumpCmd->add_option("FILE", DumpPath, "stored file (- for standard input)")->required();
  DumpCmd->add_flag("--json", DumpJson, "as JSON");

  std::string ResaveIn, ResaveOut;
  CLI::App* ResaveCmd = App.add_subcommand("resave", "load a stored file and save it again");
  ResaveCmd->add_option("IN", ResaveIn, "stored file to read (- for standard input)")->required();
  ResaveCmd->add_option("OUT", ResaveOut, "file to write (- for standard output)")->required();

  std::string ExportIn, ExportOut, ImportIn, ImportOut;
  CLI::App* ExportCmd = App.add_subcommand("export", "write a scene as glTF 2.0 (.gltf or .glb)");
  ExportCmd->add_option("SCENE", ExportIn, "scene file")->required();
  ExportCmd->add_option("OUT", ExportOut, "glTF file to write (.gltf or .glb)")->required();
  CLI::App* ImportCmd = App.add_subcommand("import", "make a scene file of a 3D model");
  ImportCmd->add_option("MODEL", ImportIn, "model: " + SupportedFormatList())->required();
  ImportCmd->add_option("OUT", ImportOut, "scene file to write (- for standard output)")
      ->required();
  TImportOptions Import;
  ImportCmd->add_flag("--any-format", Import.Limits.AnyFormat,
                      "read the other formats Assimp knows too (less tried, more often broken)");
  ImportCmd->add_option("--time-limit", Import.Limits.Seconds, "seconds the model reader may take")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  ImportCmd->add_option("--max-nodes", Import.Caps.Nodes, "most nodes, shared ones repeated")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  ImportCmd
      ->add_option("--max-vertices", Import.Caps.Vertices,
                   "most vertices and facet corners, shared meshes repeated")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  ImportCmd
      ->add_option("--max-keys", Import.Caps.Keys,
                   "most animation keys and control points, shared nodes repeated")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);

#ifdef KESTREL_WITH_VIEWER
  std::string ViewPath;
  CLI::App* ViewCmd =
      App.add_subcommand("view", "show a scene in a window, play it and edit its paths");
  ViewCmd->add_option("FILE", ViewPath, "scene file (default: the demo scene)");

  std::string EditPath, EditObject;
  CLI::App* EditCmd = App.add_subcommand(
      "edit", "edit one object's path in the route dialog and save the file when it changed");
  EditCmd->add_option("FILE", EditPath, "scene file")->required();
  EditCmd->add_option("--object", EditObject, "the object's name (UTF-8)")->required();
#endif
  for (CLI::App* Sub : App.get_subcommands({})) {
    Sub->allow_extras();
    Sub->footer("Exit status: 0, 1 or 2, as kestrel-host --help tells.");
  }

  try {
    App.parse(Argc, Argv);
    CLI::App* Command = nullptr;
    for (CLI::App* Sub : App.get_subcommands({}))
      if (Sub->parsed()) Command = Sub;
    if (!App.remaining().empty() || (Command && !Command->remaining().empty()))
      throw UsageError(Unexpected(App, Command));
    if (!Command) {
      std::string All;
      for (const std::string& N : CommandNames(App)) All += (All.empty() ? "" : ", ") + N;
      throw UsageError("a subcommand is required: one of " + All +
                       " (kestrel-host --help tells more)");
    }
    // A file read from standard input has nowhere to be saved back to.
#ifdef KESTREL_WITH_VIEWER
    if ((EditCmd->parsed() && EditPath == "-") || (ViewCmd->parsed() && ViewPath == "-"))
      throw UsageError(Command->get_name() + ": FILE \"-\" cannot be saved back; give a file");
#endif
    if (Render.Start > (RenderEnd ? RenderEnd : RenderFramesN)) {
      throw UsageError("render: --start " + std::to_string(Render.Start) +
                       " is after the last frame, " +
                       std::to_string(RenderEnd ? RenderEnd : RenderFramesN));
    }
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
    std::string Where;
    for (const CLI::App* Sub : App.get_subcommands({}))
      if (Sub->count() > 0) Where = Sub->get_name();
    std::cerr << "kestrel-host: " << (Where.empty() ? "" : Where + ": ") << ShownUtf8(E.what())
              << " (kestrel-host " << (Where.empty() ? "" : Where + " ") << "--help tells more)\n";
    return 2;
  } catch (const UsageError& E) {
    std::cerr << "kestrel-host: " << ShownUtf8(E.what()) << "\n";
    return 2;
  }
  Render.End = RenderEnd ? RenderEnd : RenderFramesN;
  Render.Progress = Render.Quiet     ? TProgressMode::Off
                    : RenderProgress ? TProgressMode::On
                                     : TProgressMode::Auto;

  // This module's own registry and error settings, apart from the plug-in's.
  RegisterCoreClasses();
  RegisterSceneClasses();
  CaptureReports(ErrorLog);
  try {
    const TPlugin Plugin = OpenPlugin(FindPlugin(PluginPath));
    int Code = 2;
    if (DemoCmd->parsed()) Code = DemoCommand(Plugin, DemoDir);
    if (PlayCmd->parsed())
      Code = PlayCommand(PlayPath, PlayFrames, *ParseFloat(PlayDt), PlayFormat);
    if (RenderCmd->parsed()) {
      Render.Dt = *ParseFloat(RenderDt);
      Code = RenderCommand(RenderPath, Render);
    }
    if (DumpCmd->parsed()) Code = DumpCommand(Plugin, DumpPath, DumpJson);
    if (ResaveCmd->parsed()) Code = ResaveCommand(ResaveIn, ResaveOut);
    if (ExportCmd->parsed()) Code = ExportCommand(ExportIn, ExportOut);
    if (ImportCmd->parsed()) Code = ImportCommand(Plugin, ImportIn, ImportOut, Import);
#ifdef KESTREL_WITH_VIEWER
    if (ViewCmd->parsed()) Code = RunViewer(Plugin, ViewPath);
    if (EditCmd->parsed()) Code = RunEdit(Plugin, EditPath, EditObject, std::cout);
#endif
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
