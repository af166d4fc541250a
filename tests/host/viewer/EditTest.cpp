// SPDX-License-Identifier: Apache-2.0
// The edit command: the real route dialog of libkestrel.so run by the edit command in this process
// (on the offscreen platform), and the command line's failures run as the program itself.
#include <QListWidget>
#include <QTimer>
#include <cstring>
#include <functional>
#include <sstream>

#include "GuiHost.h"
#include "QtDriver.h"
#include "host/cli/Commands.h"
#include "host/play/Document.h"
#include "host/viewer/Edit.h"
#include "sdk/Path.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiHostEnvironment);

class EditTest : public GuiHostTest {
 protected:
  void SetUp() override {
    GuiHostTest::SetUp();
    File = Dir / "scene.k3d";
    SaveScene(File.string(), DemoDocument().Root.get());
    Original = ReadBytes(File);
    ASSERT_FALSE(Original.empty());
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GuiHostTest::TearDown();
  }

  // The edit command on the cube with Steps driving the route dialog; gives what it told.
  std::string Edit(const std::function<void(QWidget*)>& Steps, const char* Name = "Куб") {
    ModalScript Script;
    Script.Then("OpsForm", Steps);
    Script.Start();
    std::ostringstream Out;
    EXPECT_EQ(EditCommand(Plugin(), File.string(), Name, Out), 0);
    EXPECT_TRUE(Script.Done());
    return Out.str();
  }

  fs::path File;
  Bytes Original;
};

TEST_F(EditTest, AConfirmedPathIsWrittenToTheFile) {
  const TDocument Before = LoadDocument(File.string());
  const std::string Told = Edit([](QWidget* Ops) {
    EXPECT_EQ(Child<QListWidget>(Ops, "MarkerList")->count(), 4) << "the cube's points";
    Click(Ops, "AddBtn");
    Click(Ops, "OkBtn");
  });
  EXPECT_TRUE(Contains(Told, "wrote " + File.string())) << Told;
  EXPECT_TRUE(Contains(Told, "has 5 points")) << Told;

  const TDocument After = LoadDocument(File.string());
  const std::vector<TMarker> Old = PathPoints(ObjectAt(Before, kCube)->Mover.get());
  const std::vector<TMarker> New = PathPoints(ObjectAt(After, kCube)->Mover.get());
  ASSERT_EQ(New.size(), Old.size() + 1);
  // The new point goes halfway along the segment from point 0, which shares its time with it.
  EXPECT_EQ(New[1].Position.X, 0.5f * Old[0].Position.X + 0.5f * Old[1].Position.X);
  EXPECT_EQ(New[1].Position.Z, 0.5f * Old[0].Position.Z + 0.5f * Old[1].Position.Z);
  EXPECT_EQ(New[0].Time, 0.5f * Old[0].Time);
  EXPECT_EQ(New[1].Time, 0.5f * Old[0].Time);
  EXPECT_EQ(SavedBytes(ObjectAt(After, kLamp)), SavedBytes(ObjectAt(Before, kLamp)))
      << "the lamp is written as it was read";
}

// Every end of the dialog that leaves the path as it was leaves the file byte for byte.
struct UntouchedCase {
  const char* What;
  std::function<void(QWidget*)> Steps;
};

TEST_F(EditTest, AnUnchangedPathLeavesTheFileByteForByte) {
  const UntouchedCase Cases[] = {
      {"Отмена after edits",
       [](QWidget* Ops) {
         Click(Ops, "AddBtn");
         Click(Ops, "AddBtn");
         Click(Ops, "CancelBtn");
       }},
      {"the close box", [](QWidget* Ops) { Ops->close(); }},
      // The demo's paths stand at point 0, where a confirmed path starts: nothing differs.
      {"Ввод without edits", [](QWidget* Ops) { Click(Ops, "OkBtn"); }},
  };
  for (const UntouchedCase& C : Cases) {
    const auto Written = fs::last_write_time(File);
    const std::string Told = Edit(C.Steps);
    EXPECT_TRUE(Contains(Told, "unchanged")) << C.What << ": " << Told;
    EXPECT_EQ(ReadBytes(File), Original) << C.What;
    EXPECT_EQ(fs::last_write_time(File), Written) << C.What << ": the file was not rewritten";
  }
}

TEST_F(EditTest, AMoverThePluginRefusesIsAnErrorAndTheFileStays) {
  // A mover slot may hold any class the host can read; the plug-in edits only its own paths.
  TDocument Doc = LoadDocument(File.string());
  ObjectAt(Doc, kLamp)->Mover = std::make_unique<TCamera>();
  SaveScene(File.string(), Doc.Root.get());
  const Bytes Foreign = ReadBytes(File);
  // No dialog may come up; should one, it is closed rather than left to hang the test.
  QObject Guard;
  QTimer::singleShot(5000, &Guard, [] {
    if (QWidget* M = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a dialog came up";
      M->close();
    }
  });
  std::ostringstream Out;
  try {
    EditCommand(Plugin(), File.string(), "Лампа", Out);
    ADD_FAILURE() << "a foreign mover was taken";
  } catch (const HostError& E) {
    EXPECT_TRUE(Contains(E.what(), "refuses the mover of \"Лампа\", a TCamera")) << E.what();
  }
  EXPECT_EQ(ReadBytes(File), Foreign);
}

TEST_F(EditTest, ANameMustSingleOutOneObject) {
  TDocument Doc = DemoDocument();
  Doc.Path = "two.k3d";
  EXPECT_EQ(FindObject(Doc, "Лампа"), kLamp);
  ObjectAt(Doc, kLamp)->Name = Utf8ToCp1251("Куб");
  try {
    FindObject(Doc, "Куб");
    ADD_FAILURE() << "an ambiguous name was taken";
  } catch (const HostError& E) {
    EXPECT_TRUE(Contains(E.what(), "2 objects are named \"Куб\" (slots 0, 1)")) << E.what();
  }
}

// The command line: what fails before any dialog, with the file untouched.
struct FailureCase {
  const char* What;
  std::vector<std::string> Args;  // after "edit FILE"
  std::vector<std::string> Drop;  // environment variables taken away
  int Code;
  std::string Says;
  std::vector<std::string> Set = {};  // NAME=VALUE given instead
};

TEST_F(EditTest, TheCommandFailsClearlyAndLeavesTheFile) {
  const std::vector<std::string> NoDisplay{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  const FailureCase Cases[] = {
      {"an unknown name",
       {"--object", "Нет"},
       {},
       1,
       "scene.k3d: no object is named \"Нет\" (the objects: \"Куб\", \"Лампа\")"},
      {"a name in another case", {"--object", "куб"}, {}, 1, "no object is named \"куб\""},
      {"no name", {}, {}, 2, "--object is required"},
      {"no display", {"--object", "Куб"}, NoDisplay, 1, "no display to show a window on"},
      {"an unreachable X server",
       {"--object", "Куб"},
       {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
       1,
       "cannot open the display to show a window on (DISPLAY=:9999)",
       {"DISPLAY=:9999"}},
  };
  for (const FailureCase& C : Cases) {
    std::vector<std::string> Args{"edit", File.string()};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const Outcome R = Host(Args, Dir, C.Drop, C.Set);
    EXPECT_EQ(R.Code, C.Code) << C.What << ": " << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Says)) << C.What << ": " << R.Err;
    EXPECT_EQ(ReadBytes(File), Original) << C.What;
  }
}

}  // namespace
