// SPDX-License-Identifier: Apache-2.0
// demo: the built-in demo scene written, played and rendered.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "host/base/FloatText.h"
#include "host/base/Plural.h"
#include "host/cli/Commands.h"
#include "host/cli/Progress.h"
#include "host/files/SceneView.h"
#include "host/play/Demo.h"
#include "host/render/Render.h"
#include "sdk/OutputFiles.h"
#include "sdk/Path.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;

// Saves the built-in scene into the output folder, loads that file back, and renders from the
// loaded copy, so the summary describes what was read rather than what was built. Frames and
// contact sheet go to the same folder, which is why it is made first. DemoOptions binds the folder
// name and hands this function over as the command's run.
int DemoCommand(const TPlugin& Plugin, const std::string& Dir) {
  MakeDirectory(Dir);
  const std::string ScenePath = (fs::path(Dir) / "demo.k3d").string();
  // The scene's owner is a temporary that lasts until this statement ends, just long enough for
  // the save to use the raw pointer.
  SaveScene(ScenePath, MakeDemoScene().get());

  // The demo plays the file it wrote, as any scene would be played.
  const TSceneFile File = LoadScene(ScenePath);
  const TSceneView View = SceneOf(File);
  int Points = 0;
  std::string Objects;
  for (int32_t I = 0; I < View.Objects->Count; ++I) {
    const auto* Obj = dynamic_cast<const TSceneObj*>(View.Objects->GetItem(I));
    // The cast gives null for an empty slot or an object of another class; such slots add neither
    // points nor text.
    if (!Obj) continue;
    const int N = static_cast<int>(PathPoints(Obj->Mover.get()).size());
    Points += N;
    if (!Objects.empty()) Objects += ", ";
    Objects += std::string(Obj->ClassName()) + " \"" + Cp1251ToUtf8(Obj->Name) + "\" on " +
               Counted(N, "point", "points");
  }
  const int Width = View.Camera->Width, Height = View.Camera->Height;
  constexpr int kThumbFactor = 4;
  TRenderRun Run;
  {
    // The inner block destroys the bar before the sheet is made and the summary printed.
    TProgress Bar("rendering", kDemoFrames, TProgressMode::Auto);
    Run = RenderFrames(File, View, kDemoFrames, kDemoStep, Width, Height, Dir, kThumbFactor, 1,
                       [&Bar](int64_t Done, int64_t) { Bar.Show(Done); });
  }
  const std::string SheetPath = (fs::path(Dir) / "contact-sheet.png").string();
  const TImage Sheet = ContactSheet(Run.Thumbs, 8);
  WritePng(SheetPath, Sheet);

  // Printed last, so an exception from any step above leaves no summary.
  std::cout << "Kestrel demo\n"
            << "  mover:  " << Plugin.DisplayName << " (kind " << Plugin.MoverKind << ") from "
            << Plugin.Path << "\n"
            << "  scene:  " << ScenePath << ", " << Counted(File.Size, "byte", "bytes") << ": "
            << Objects << " (" << Counted(Points, "point", "points") << "), and a camera\n"
            << "  played: " << Counted(kDemoFrames, "frame", "frames") << " of "
            << FloatText(kDemoStep) << " s\n"
            << "  frames: " << Run.First << " .. " << Run.Last << ", " << Width << "x" << Height
            << "\n"
            << "  sheet:  " << SheetPath << ", " << Sheet.Width << "x" << Sheet.Height << "\n";
  return 0;
}

}  // namespace

// The folder name is shared because parsing fills it after this function has returned; both
// lambdas hold the pointer and read the parsed value when called.
TCommandRun DemoOptions(CLI::App& Command) {
  auto Dir = std::make_shared<std::string>("demo-out");
  Command.add_option("--out", *Dir, "output directory")->type_name("DIR")->capture_default_str();
  return {.Run = [Dir](const TPlugin& Plugin) { return DemoCommand(Plugin, *Dir); },
          .Files = [Dir] { return TCommandFiles{.OutputDirs = {*Dir}}; }};
}

}  // namespace kestrel
