// SPDX-License-Identifier: Apache-2.0
// render: a scene stepped and each frame drawn to a PNG file.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/base/FloatText.h"
#include "host/base/Plural.h"
#include "host/cli/Commands.h"
#include "host/cli/Options.h"
#include "host/cli/Progress.h"
#include "host/files/SceneView.h"
#include "host/play/Play.h"
#include "host/render/Render.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// --- a run that replaces an earlier one --------------------------------------------------------

// A run that replaces an earlier one is drawn into a hidden folder in the output folder, the
// stage, and moved in only when every frame is drawn: the earlier run's frames are removed
// first, then the new ones renamed in. A run stopped at any moment leaves frames of one run
// only, all of the earlier one, some of either, or all of the new one, and a stage that the next
// run removes.
constexpr std::string_view kStagePrefix = ".kestrel-frames-";

// Removes the stages in Dir left by runs whose process no longer runs.
void RemoveLeftStages(const std::string& Dir) {
  std::error_code Ec;
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (!Name.starts_with(kStagePrefix)) continue;
    const std::string Rest = Name.substr(kStagePrefix.size());
    const std::size_t Dash = Rest.find('-');
    if (Dash == 0 || Dash == std::string::npos || Dash > 9 ||
        !std::all_of(Rest.begin(), Rest.begin() + static_cast<long>(Dash),
                     [](char C) { return C >= '0' && C <= '9'; }))
      continue;
    const pid_t Pid = static_cast<pid_t>(std::stol(Rest.substr(0, Dash)));
    if (Pid == ::getpid() || ::kill(Pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code Gone;
    if (fs::is_directory(fs::symlink_status(It->path(), Gone))) fs::remove_all(It->path(), Gone);
  }
}

// The stage of this run, made in Dir; removed with all it holds when this goes.
class TStage {
 public:
  explicit TStage(const std::string& Dir) {
    std::string Template =
        (fs::path(Dir) / (std::string(kStagePrefix) + std::to_string(::getpid()) + "-XXXXXX"))
            .string();
    if (!::mkdtemp(Template.data()))
      throw HostError(Dir + ": cannot make a folder for the new frames: " + std::strerror(errno));
    Path_ = Template;
  }
  ~TStage() {
    std::error_code Ec;
    fs::remove_all(Path_, Ec);
  }
  TStage(const TStage&) = delete;
  TStage& operator=(const TStage&) = delete;
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

// Moves the frames Start .. End from Stage into Dir, after the frame files of the earlier run,
// Earlier, are removed; gives how many of those the new run did not replace. A directory or
// other non-file with a frame's name is not an earlier frame and stays, and the move stops at
// it. Throws HostError naming the frame that cannot be moved in.
std::size_t SwapIn(const std::string& Stage, const std::string& Dir,
                   const std::vector<std::string>& Earlier, int64_t Start, int64_t End) {
  std::size_t Removed = 0;
  for (const std::string& Name : Earlier) {
    const fs::path P = fs::path(Dir) / Name;
    std::error_code Ec;
    const fs::file_status St = fs::symlink_status(P, Ec);
    if (Ec || !(fs::is_regular_file(St) || fs::is_symlink(St))) continue;
    if (!fs::remove(P, Ec) || Ec) continue;
    const std::string Digits = Name.substr(6, Name.size() - 10);
    const int64_t K = Digits.size() <= 9 ? std::stoll(Digits) : -1;
    if (!(K >= Start && K <= End && FrameName(K, End) == Name)) ++Removed;
  }
  for (int64_t K = Start; K <= End; ++K) {
    const std::string Name = FrameName(K, End);
    const std::string To = (fs::path(Dir) / Name).string();
    if (std::rename((fs::path(Stage) / Name).c_str(), To.c_str()) != 0)
      throw HostError(To + ": cannot write: " + std::strerror(errno));
  }
  return Removed;
}

// What the render command is asked for.
struct TRenderOptions {
  std::string Dir;
  int64_t Start = 1, End = 10;  // the frames drawn
  float Dt = kDefaultStep;
  std::string Size;    // "WxH", or empty for the camera's
  bool Force = false;  // frames of an earlier run in Dir are replaced (else refused)
  bool Quiet = false;  // no summary line
  TProgressMode Progress = TProgressMode::Auto;
};

// Steps the scene in Path and draws frames Start .. End into Dir (see TRenderOptions).
int RenderCommand(const std::string& Path, const TRenderOptions& O) {
  // Frames of an earlier run would stand beside the new ones as if they belonged to it.
  const std::vector<std::string> Earlier = FrameFiles(O.Dir);
  if (!Earlier.empty() && !O.Force) {
    throw UsageError(O.Dir + " holds " +
                     Counted(static_cast<int64_t>(Earlier.size()), "frame", "frames") +
                     " of an earlier run (" + Earlier.front() +
                     (Earlier.size() > 1 ? " .. " + Earlier.back() : std::string()) +
                     "); give --force to replace them, or another --out");
  }
  const TSceneFile File = LoadScene(Path);
  const TSceneView View = SceneOf(File);
  int Width = 640, Height = 480;
  if (!O.Size.empty()) {
    std::sscanf(O.Size.c_str(), "%dx%d", &Width, &Height);
  } else if (View.Camera && View.Camera->Width > 0 && View.Camera->Height > 0) {
    Width = View.Camera->Width;
    Height = View.Camera->Height;
    // A camera larger than OpenGL can draw here is drawn as large as it can, in its proportions.
    const auto [MaxW, MaxH] = TOffscreen::MaxSize();
    if (Width > MaxW || Height > MaxH) {
      const double Scale =
          std::min(static_cast<double>(MaxW) / Width, static_cast<double>(MaxH) / Height);
      const int W = std::max(1, static_cast<int>(Width * Scale));
      const int H = std::max(1, static_cast<int>(Height * Scale));
      if (!O.Quiet) {
        std::cerr << "kestrel-host: " << Path << ": the camera's " << Width << "x" << Height
                  << " is larger than OpenGL can draw offscreen here; drawing " << W << "x" << H
                  << "\n";
      }
      Width = W;
      Height = H;
    }
  }
  if (!View.Camera && !O.Quiet)
    std::cerr << "kestrel-host: " << Path << ": no camera, using a new one\n";
  for (const std::string& Name : Earlier) {
    if (SameFile(fs::path(O.Dir) / Name, Path))
      throw HostError((fs::path(O.Dir) / Name).string() + ": would overwrite the input file");
  }
  if (!Earlier.empty()) RemoveLeftStages(O.Dir);
  // With --force over an earlier run, the new one is drawn aside and swapped in whole.
  const std::unique_ptr<TStage> Stage = Earlier.empty() ? nullptr : std::make_unique<TStage>(O.Dir);
  TRenderRun Run;
  {
    TProgress Bar("rendering", O.End - O.Start + 1, O.Progress);
    Run = RenderFrames(File, View, O.End, O.Dt, Width, Height, Stage ? Stage->Path() : O.Dir, 0,
                       O.Start, [&Bar](int64_t Done, int64_t) { Bar.Show(Done); });
  }
  std::size_t Removed = 0;
  if (Stage) {
    Removed = SwapIn(Stage->Path(), O.Dir, Earlier, O.Start, O.End);
    Run.First = (fs::path(O.Dir) / FrameName(O.Start, O.End)).string();
    Run.Last = (fs::path(O.Dir) / FrameName(O.End, O.End)).string();
  }
  if (!O.Quiet) {
    std::cout << "rendered " << Counted(O.End - O.Start + 1, "frame", "frames") << " of " << Width
              << "x" << Height << ": " << Run.First << " .. " << Run.Last;
    if (Removed > 0) {
      std::cout << "; removed " << Counted(static_cast<int64_t>(Removed), "frame", "frames")
                << " of an earlier run";
    }
    std::cout << "\n";
  }
  return 0;
}

CLI::Validator SizeValidator() {
  return CLI::Validator(
      [](std::string& S) {
        int W = 0, H = 0;
        char Tail = 0;
        if (std::sscanf(S.c_str(), "%dx%d%c", &W, &H, &Tail) != 2 || W < 1 || H < 1 || W > 16384 ||
            H > 16384)
          return Quoted(S) + " is not a size WxH of 1 to 16384 pixels each";
        // What this machine's OpenGL can draw offscreen, asked only when a size is given.
        // Without offscreen OpenGL at all the render itself fails, with that reason.
        std::pair<int, int> Max{W, H};
        try {
          Max = TOffscreen::MaxSize();
        } catch (const HostError&) {
        }
        const auto [MaxW, MaxH] = Max;
        if (W > MaxW || H > MaxH) {
          return "an image of " + Quoted(S) + " is larger than OpenGL can draw offscreen here (" +
                 std::to_string(MaxW) + "x" + std::to_string(MaxH) + ")";
        }
        return std::string();
      },
      "");
}

// The command line's values, as read; TRenderOptions is made of them once the line is read.
struct TRenderArgs {
  std::string Path, Dt = FloatText(kDefaultStep);
  TRenderOptions Options;
  int64_t Frames = 10, End = 0;
  bool Progress = false;

  int64_t Last() const { return End ? End : Frames; }
};

}  // namespace

TCommandRun RenderOptions(CLI::App& Command) {
  auto A = std::make_shared<TRenderArgs>();
  TRenderOptions& O = A->Options;
  Command.add_option("FILE", A->Path, "scene file (- for standard input)")->required();
  Command.add_option("--out", O.Dir, "output directory")->type_name("DIR")->required();
  CLI::Option* FramesOpt = Command.add_option("--frames", A->Frames, "frames to draw")
                               ->type_name("N")
                               ->check(WholeNumber(1, 1000000))
                               ->capture_default_str();
  Command.add_option("--start", O.Start, "the first frame drawn (earlier ones are stepped)")
      ->type_name("N")
      ->check(WholeNumber(1, 1000000))
      ->capture_default_str();
  Command.add_option("--end", A->End, "the last frame drawn (instead of --frames)")
      ->type_name("N")
      ->check(WholeNumber(1, 1000000))
      ->excludes(FramesOpt);
  Command.add_option("--dt", A->Dt, "time step of a frame")
      ->type_name("SECONDS")
      ->check(FiniteFloat())
      ->capture_default_str();
  Command.add_option("--size", O.Size, "image size in pixels (default: the camera's)")
      ->type_name("WxH")
      ->check(SizeValidator());
  Command.add_flag("--force", O.Force,
                   "replace the frames of an earlier run in the output directory");
  CLI::Option* ProgressOpt = Command.add_flag(
      "--progress", A->Progress, "show progress on standard error even when it is no terminal");
  Command.add_flag("--quiet", O.Quiet, "no progress and no summary, only errors")
      ->excludes(ProgressOpt);
  return {
      .Run =
          [A](const TPlugin&) {
            TRenderOptions O = A->Options;
            O.End = A->Last();
            O.Progress = O.Quiet       ? TProgressMode::Off
                         : A->Progress ? TProgressMode::On
                                       : TProgressMode::Auto;
            O.Dt = *ParseFloat(A->Dt);
            return RenderCommand(A->Path, O);
          },
      .Check =
          [A] {
            if (A->Options.Start > A->Last()) {
              throw UsageError("render: --start " + std::to_string(A->Options.Start) +
                               " is after the last frame, " + std::to_string(A->Last()));
            }
          },
      .Files = [A] { return TCommandFiles{.Inputs = {A->Path}, .OutputDirs = {A->Options.Dir}}; },
  };
}

}  // namespace kestrel
