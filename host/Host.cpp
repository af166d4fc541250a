// kestrel-host: the reference host of the path mover plug-in.
//
// Conventions: data on standard output, diagnostics on standard error; exit 0 on success, 2 for
// a usage error, 1 for any other failure. Text on the terminal is UTF-8; the object model's
// text is converted at this edge.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "Commands.h"
#include "FloatText.h"
#include "HostPlugin.h"
#include "KestrelVersion.h"
#include "SceneFile.h"
#ifdef KESTREL_WITH_VIEWER
#include "Edit.h"
#include "Viewer.h"
#endif

namespace kestrel {
namespace {

// --- options ---------------------------------------------------------------------------------

CLI::Validator FloatValidator() {
  return CLI::Validator(
      [](std::string& S) {
        // CLI11 takes an empty string as success and any other text as the error message to show,
        // so a number that parses must give back nothing here.
        return ParseFloat(S) ? std::string() : "not a number (single precision): " + S;
      },
      "FLOAT");
}

// Checks the size without converting it: the text goes to RenderCommand as the user typed it, and
// an omitted option arrives there as an empty string.
CLI::Validator SizeValidator() {
  return CLI::Validator(
      [](std::string& S) {
        int W = 0, H = 0;
        char Tail = 0;
        // The trailing %c catches whatever follows the height. "640x480" converts two items and
        // passes, "640x480p" converts three and "640" only one, so both are refused. The count is
        // tested first because W and H hold the user's numbers only when both were converted.
        if (std::sscanf(S.c_str(), "%dx%d%c", &W, &H, &Tail) != 2 || W < 1 || H < 1 || W > 16384 ||
            H > 16384)
          return "not a size WxH of 1 to 16384 pixels each: " + S;
        return std::string();
      },
      "WxH");
}

// Parses the command line, prepares this module's registry, opens the plug-in and hands over to
// the chosen command, whose result becomes the exit status. CLI11 writes the parsed values into
// the local variables bound below, so they have to stay alive until the command has run.
int Run(int Argc, char** Argv) {
  CLI::App App{
      "The reference host of the Kestrel path mover: shows, plays, renders, dumps and resaves "
      "scene files (.k3d), edits their paths, and runs a built-in demo.",
      "kestrel-host"};
  App.set_version_flag("--version", "kestrel-host " KESTREL_VERSION_STRING);
  // Exactly one subcommand must be given, so at most one of the parsed() tests further down can
  // hold.
  App.require_subcommand(1);
  // Lets --plugin and --error-log also stand after the subcommand, as in "dump a.k3d --plugin
  // x.so". Subcommands inherit this setting when they are created, so it has to come before the
  // first add_subcommand.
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
  PlayCmd->add_option("FILE", PlayPath, "scene file")->required();
  // Zero rounds are accepted here, while render asks for at least one frame.
  PlayCmd->add_option("--frames", PlayFrames, "rounds of steps")
      ->check(CLI::Range(int64_t{0}, int64_t{100000000}))
      ->capture_default_str();
  PlayCmd->add_option("--dt", PlayDt, "time step of a round")
      ->check(FloatValidator())
      ->capture_default_str();
  PlayCmd->add_option("--format", PlayFormat, "output format")
      ->check(CLI::IsMember({"text", "csv", "json"}))
      ->capture_default_str();

  std::string RenderPath, RenderDir, RenderDt = "0.1", RenderSize;
  int64_t RenderFramesN = 10;
  CLI::App* RenderCmd = App.add_subcommand("render", "step a scene and draw each frame to PNG");
  RenderCmd->add_option("FILE", RenderPath, "scene file")->required();
  RenderCmd->add_option("--out", RenderDir, "output directory")->required();
  RenderCmd->add_option("--frames", RenderFramesN, "frames to draw")
      ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
      ->capture_default_str();
  RenderCmd->add_option("--dt", RenderDt, "time step of a frame")
      ->check(FloatValidator())
      ->capture_default_str();
  RenderCmd->add_option("--size", RenderSize, "image size (default: the camera's)")
      ->check(SizeValidator());

  std::string DumpPath;
  bool DumpJson = false;
  CLI::App* DumpCmd =
      App.add_subcommand("dump", "show every frame, field and error of a stored file");
  DumpCmd->add_option("FILE", DumpPath, "stored file")->required();
  DumpCmd->add_flag("--json", DumpJson, "as JSON");

  std::string ResaveIn, ResaveOut;
  CLI::App* ResaveCmd = App.add_subcommand("resave", "load a stored file and save it again");
  ResaveCmd->add_option("IN", ResaveIn, "stored file to read")->required();
  ResaveCmd->add_option("OUT", ResaveOut, "file to write")->required();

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

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& E) {
    // CLI11 also reports --help and --version as a ParseError. App.exit prints the fitting text
    // and gives 0 for those two; its various nonzero codes all become 2, the usage status.
    return App.exit(E) == 0 ? 0 : 2;
  }

  // This module's own registry and error settings, apart from the plug-in's.
  RegisterCoreClasses();
  RegisterSceneClasses();
  CaptureReports(ErrorLog);
  try {
    // The plug-in is opened whatever the command, since OpenPlugin also registers the mover's
    // stored class with the host. Play, render and resave take no Plugin argument, yet scenes they
    // load may hold that class.
    const TPlugin Plugin = OpenPlugin(FindPlugin(PluginPath));
    if (DemoCmd->parsed()) return DemoCommand(Plugin, DemoDir);
    // ParseFloat can be dereferenced without a test here and for render: the validator has refused
    // text that does not parse, and the default "0.1" does.
    if (PlayCmd->parsed())
      return PlayCommand(PlayPath, PlayFrames, *ParseFloat(PlayDt), PlayFormat);
    if (RenderCmd->parsed())
      return RenderCommand(RenderPath, RenderDir, RenderFramesN, *ParseFloat(RenderDt), RenderSize);
    if (DumpCmd->parsed()) return DumpCommand(Plugin, DumpPath, DumpJson);
    if (ResaveCmd->parsed()) return ResaveCommand(ResaveIn, ResaveOut);
#ifdef KESTREL_WITH_VIEWER
    // FILE is optional for view, so ViewPath may be empty, which stands for the demo scene.
    if (ViewCmd->parsed()) return RunViewer(Plugin, ViewPath);
    if (EditCmd->parsed()) return RunEdit(Plugin, EditPath, EditObject, std::cout);
#endif
  } catch (const UsageError& E) {
    // This handler stands ahead of the general one so that a usage error found by a command ends
    // with 2, like one found by the parser, and not with 1.
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "kestrel-host: " << E.what() << "\n";
    return 1;
  }
  return 2;
}

}  // namespace
}  // namespace kestrel

int main(int Argc, char** Argv) { return kestrel::Run(Argc, Argv); }
