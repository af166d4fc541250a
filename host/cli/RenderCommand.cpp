// SPDX-License-Identifier: Apache-2.0
// render: a scene stepped and each frame drawn to a PNG file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/base/FloatText.h"
#include "host/cli/Commands.h"
#include "host/cli/Options.h"
#include "host/cli/Progress.h"
#include "host/files/SceneView.h"
#include "host/render/Render.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// What the render command is asked for.
struct TRenderOptions {
  std::string Dir;
  int64_t Start = 1, End = 10;  // the frames drawn
  float Dt = 0.1f;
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
    throw UsageError(O.Dir + " holds " + std::to_string(Earlier.size()) +
                     " frames of an earlier run (" + Earlier.front() +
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
  TRenderRun Run;
  {
    TProgress Bar("rendering", O.End - O.Start + 1, O.Progress);
    Run = RenderFrames(File, View, O.End, O.Dt, Width, Height, O.Dir, 0, O.Start,
                       [&Bar](int64_t Done, int64_t) { Bar.Show(Done); });
  }
  // With --force, the frames of the earlier run that this one did not write go.
  std::size_t Removed = 0;
  for (const std::string& Name : Earlier) {
    const std::string Digits = Name.substr(6, Name.size() - 10);
    const int64_t K = Digits.size() <= 9 ? std::stoll(Digits) : -1;
    const bool Written = K >= O.Start && K <= O.End && FrameName(K, O.End) == Name;
    std::error_code Ec;
    if (!Written && fs::remove(fs::path(O.Dir) / Name, Ec)) ++Removed;
  }
  if (!O.Quiet) {
    std::cout << "rendered " << O.End - O.Start + 1 << " frames of " << Width << "x" << Height
              << ": " << Run.First << " .. " << Run.Last;
    if (Removed > 0) std::cout << "; removed " << Removed << " frames of an earlier run";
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
  std::string Path, Dt = "0.1";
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
