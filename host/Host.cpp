// kestrel-host: the reference host of the path mover plug-in.
//
// Conventions: data on standard output, diagnostics on standard error; exit 0 on success, 2 for
// a usage error, 1 for any other failure. Text on the terminal is UTF-8; the object model's
// text is converted at this edge.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Demo.h"
#include "Edit.h"
#include "FloatText.h"
#include "FrameWalk.h"
#include "HostPlugin.h"
#include "Json.h"
#include "Play.h"
#include "Render.h"
#include "SceneFile.h"
#include "Viewer.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A request that cannot be carried out as given: exit 2.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

// Whether A and B name the same existing file.
bool SameFile(const fs::path& A, const fs::path& B) {
  std::error_code Ec;
  return fs::equivalent(A, B, Ec) && !Ec;
}

void MakeDirectory(const std::string& Dir) {
  std::error_code Ec;
  fs::create_directories(Dir, Ec);
  if (Ec || !fs::is_directory(Dir, Ec)) {
    throw HostError(Dir + ": cannot make the output directory: " +
                    (Ec ? Ec.message() : std::string("not a directory")));
  }
}

// A bar on standard error, drawn only when that is a terminal.
class TProgress {
 public:
  TProgress(std::string Label, int64_t Total)
      : Label_(std::move(Label)), Total_(Total), On_(::isatty(STDERR_FILENO) == 1) {}
  ~TProgress() {
    if (On_) std::cerr << "\r\033[K" << std::flush;
  }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Show(int64_t Done) {
    if (!On_ || Total_ <= 0) return;
    constexpr int kWidth = 30;
    const int Filled = static_cast<int>(Done * kWidth / Total_);
    std::cerr << '\r' << Label_ << " [" << std::string(static_cast<std::size_t>(Filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - Filled), '.') << "] " << Done << '/'
              << Total_ << std::flush;
  }

 private:
  std::string Label_;
  int64_t Total_;
  bool On_;
};

std::string FrameName(int64_t Frame, int64_t Frames) {
  const int Digits = std::max<int>(4, static_cast<int>(std::to_string(Frames).size()));
  std::string N = std::to_string(Frame);
  return "frame-" + std::string(static_cast<std::size_t>(Digits) - N.size(), '0') + N + ".png";
}

struct TRenderRun {
  int Width = 0;
  int Height = 0;
  std::vector<TImage> Thumbs;  // when asked for
  std::string First, Last;     // the files written
};

// Frame k (1 .. Frames) is the scene after k rounds of steps, drawn into Dir/frame-k.png.
TRenderRun RenderFrames(const TSceneFile& File, const TSceneView& View, int64_t Frames, float Dt,
                        int Width, int Height, const std::string& Dir, int ThumbFactor) {
  MakeDirectory(Dir);
  const TCamera Fresh;
  const TCamera& Camera = View.Camera ? *View.Camera : Fresh;
  const std::vector<TMoved> Moved = MovedObjects(*View.Objects);
  TOffscreen Gl(Width, Height);
  TRenderRun Run;
  Run.Width = Width;
  Run.Height = Height;
  TProgress Bar("rendering", Frames);
  for (int64_t K = 1; K <= Frames; ++K) {
    StepRound(Moved, Dt);
    const TImage Image = Gl.Draw(*View.Objects, Camera);
    const std::string Out = (fs::path(Dir) / FrameName(K, Frames)).string();
    if (SameFile(Out, File.Path)) throw HostError(Out + ": would overwrite the input file");
    WritePng(Out, Image);
    if (ThumbFactor > 0) Run.Thumbs.push_back(Shrink(Image, ThumbFactor));
    if (K == 1) Run.First = Out;
    Run.Last = Out;
    Bar.Show(K);
  }
  return Run;
}

// --- commands --------------------------------------------------------------------------------

int Demo(const TPlugin& Plugin, const std::string& Dir) {
  MakeDirectory(Dir);
  const std::string ScenePath = (fs::path(Dir) / "demo.k3d").string();
  WriteSceneFile(ScenePath, MakeDemoScene(*Plugin.PathRec).get());

  // The demo plays the file it wrote, as any scene would be played.
  const TSceneFile File = ReadWholeSceneFile(ScenePath);
  const TSceneView View = SceneOf(File);
  int Points = 0;
  std::string Objects;
  // The objects and their points as the file holds them (the host cannot see into a path).
  for (const Json& Slot : File.Walk.Root["First"]["Items"]) {
    const Json& Markers = Slot["Mover"]["Markers"];
    const int N =
        Markers.is_object() && Markers.contains("Count") ? Markers["Count"].get<int>() : 0;
    Points += N;
    if (!Objects.empty()) Objects += ", ";
    Objects += Slot["class"].get<std::string>() + " \"" + Slot["Name"].get<std::string>() +
               "\" on " + std::to_string(N) + " points";
  }
  const int Width = View.Camera->Width, Height = View.Camera->Height;
  constexpr int kThumbFactor = 4;
  const TRenderRun Run =
      RenderFrames(File, View, kDemoFrames, kDemoStep, Width, Height, Dir, kThumbFactor);
  const std::string SheetPath = (fs::path(Dir) / "contact-sheet.png").string();
  const TImage Sheet = ContactSheet(Run.Thumbs, 8);
  WritePng(SheetPath, Sheet);

  std::cout << "Kestrel demo\n"
            << "  mover:  " << Plugin.DisplayName << " (kind " << Plugin.MoverKind << ") from "
            << Plugin.Path << "\n"
            << "  scene:  " << ScenePath << ", " << File.Size << " bytes: " << Objects << " ("
            << Points << " points), and a camera\n"
            << "  played: " << kDemoFrames << " frames of " << FloatText(kDemoStep) << " s\n"
            << "  frames: " << Run.First << " .. " << Run.Last << ", " << Width << "x" << Height
            << "\n"
            << "  sheet:  " << SheetPath << ", " << Sheet.Width << "x" << Sheet.Height << "\n";
  return 0;
}

int PlayFile(const std::string& Path, int64_t Frames, float Dt, const std::string& Format) {
  const TSceneFile File = ReadWholeSceneFile(Path);
  const TSceneView View = SceneOf(File);
  const std::vector<TMoved> Moved = MovedObjects(*View.Objects);
  if (Moved.empty()) std::cerr << "kestrel-host: " << Path << ": no object has a mover\n";
  const PlayFormat F = Format == "csv"    ? PlayFormat::Csv
                       : Format == "json" ? PlayFormat::Json
                                          : PlayFormat::Text;
  Play(Moved, Frames, Dt, F, std::cout);
  std::cout.flush();
  if (!std::cout) throw HostError("cannot write to standard output");
  return 0;
}

int RenderFile(const std::string& Path, const std::string& Dir, int64_t Frames, float Dt,
               const std::string& Size) {
  const TSceneFile File = ReadWholeSceneFile(Path);
  const TSceneView View = SceneOf(File);
  int Width = 640, Height = 480;
  if (!Size.empty()) {
    std::sscanf(Size.c_str(), "%dx%d", &Width, &Height);
  } else if (View.Camera && View.Camera->Width > 0 && View.Camera->Height > 0 &&
             View.Camera->Width <= 16384 && View.Camera->Height <= 16384) {
    Width = View.Camera->Width;
    Height = View.Camera->Height;
  }
  if (!View.Camera) std::cerr << "kestrel-host: " << Path << ": no camera, using a new one\n";
  const TRenderRun Run = RenderFrames(File, View, Frames, Dt, Width, Height, Dir, 0);
  std::cout << "rendered " << Frames << " frames of " << Width << "x" << Height << ": " << Run.First
            << " .. " << Run.Last << "\n";
  return 0;
}

int DumpFile(const TPlugin& Plugin, const std::string& Path, bool AsJson) {
  const TSceneFile File = ReadSceneFile(Path);
  if (AsJson) {
    Json J;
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
    std::cout << "file:   " << Path << ", " << File.Size << " bytes\n"
              << "plugin: " << Plugin.DisplayName << " (kind " << Plugin.MoverKind << ") from "
              << Plugin.Path << "\n"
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
  std::cout.flush();
  if (File.Damaged()) {
    std::cerr << "kestrel-host: " << Path << ": damaged scene file:";
    for (const std::string& Problem : File.Problems()) std::cerr << "\n  " << Problem;
    std::cerr << "\n";
    return 1;
  }
  return 0;
}

int Resave(const std::string& In, const std::string& Out) {
  // The same file, or the same path to a file that does not exist (yet).
  std::error_code InEc, OutEc;
  const fs::path InPath = fs::weakly_canonical(In, InEc),
                 OutPath = fs::weakly_canonical(Out, OutEc);
  if (SameFile(In, Out) || (!InEc && !OutEc && InPath == OutPath))
    throw UsageError("resave: " + Out + " is the input file itself; give another output");
  const TSceneFile File = ReadWholeSceneFile(In);
  WriteSceneFile(Out, File.Root.get());
  std::cout << "wrote " << Out << ": " << Describe(File.Root.get()) << "\n";
  return 0;
}

// --- options ---------------------------------------------------------------------------------

CLI::Validator FloatValidator() {
  return CLI::Validator(
      [](std::string& S) {
        return ParseFloat(S) ? std::string() : "not a number (single precision): " + S;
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
        return std::string();
      },
      "WxH");
}

int Run(int Argc, char** Argv) {
  CLI::App App{
      "The reference host of the Kestrel path mover: shows, plays, renders, dumps and resaves "
      "scene files (.k3d), edits their paths, and runs a built-in demo.",
      "kestrel-host"};
  App.set_version_flag("--version", "kestrel-host " KESTREL_VERSION);
  App.require_subcommand(1);
  App.fallthrough();
  std::string PluginPath, ErrorLog;
  App.add_option("--plugin", PluginPath,
                 "the mover plug-in (default: $KESTREL_PLUGIN, else libkestrel.so beside this "
                 "program)");
  App.add_option("--error-log", ErrorLog,
                 "also append the loader's error messages to this file (Windows-1251 lines)");

  std::string DemoDir = "demo-out";
  CLI::App* DemoCmd = App.add_subcommand("demo", "write, play and render the built-in demo scene");
  DemoCmd->add_option("--out", DemoDir, "output directory")->capture_default_str();

  std::string PlayPath, PlayFormat = "text", PlayDt = "0.1";
  int64_t PlayFrames = 10;
  CLI::App* PlayCmd = App.add_subcommand("play", "step a scene and print the moved objects");
  PlayCmd->add_option("FILE", PlayPath, "scene file")->required();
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

  std::string ViewPath;
  CLI::App* ViewCmd =
      App.add_subcommand("view", "show a scene in a window, play it and edit its paths");
  ViewCmd->add_option("FILE", ViewPath, "scene file (default: the demo scene)");

  std::string EditPath, EditObject;
  CLI::App* EditCmd = App.add_subcommand(
      "edit", "edit one object's path in the route dialog and save the file when it changed");
  EditCmd->add_option("FILE", EditPath, "scene file")->required();
  EditCmd->add_option("--object", EditObject, "the object's name (UTF-8)")->required();

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& E) {
    return App.exit(E) == 0 ? 0 : 2;
  }

  // This module's own registry and error settings, apart from the plug-in's.
  RegisterCoreClasses();
  RegisterSceneClasses();
  CaptureReports(ErrorLog);
  try {
    const TPlugin Plugin = OpenPlugin(FindPlugin(PluginPath));
    if (DemoCmd->parsed()) return Demo(Plugin, DemoDir);
    if (PlayCmd->parsed()) return PlayFile(PlayPath, PlayFrames, *ParseFloat(PlayDt), PlayFormat);
    if (RenderCmd->parsed())
      return RenderFile(RenderPath, RenderDir, RenderFramesN, *ParseFloat(RenderDt), RenderSize);
    if (DumpCmd->parsed()) return DumpFile(Plugin, DumpPath, DumpJson);
    if (ResaveCmd->parsed()) return Resave(ResaveIn, ResaveOut);
    if (ViewCmd->parsed()) return RunViewer(Plugin, ViewPath);
    if (EditCmd->parsed()) return RunEdit(Plugin, EditPath, EditObject, std::cout);
  } catch (const UsageError& E) {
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
