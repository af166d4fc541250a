// SPDX-License-Identifier: Apache-2.0
// The viewer window in this process, on a real X server (with-xvfb.sh): what it draws, what its
// controls and keys do, the plug-in's route dialog opened from it, and its files.
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "GuiHost.h"
#include "QtDriver.h"
#include "host/play/Document.h"
#include "host/play/Timeline.h"
#include "host/render/SceneGl.h"
#include "host/viewer/Ruler.h"
#include "host/viewer/SceneWidget.h"
#include "host/viewer/Viewer.h"
#include "host/viewer/ViewerWindow.h"
#include "sdk/Path.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Runs while globals are initialised, before the tests start, so the environment is registered in
// time. GoogleTest takes ownership of the object, so nothing here deletes it, and the pointer
// exists only to give the call somewhere to run.
[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiHostEnvironment);

// Pixels of a frame by what drew them: the cube's orange (lit, red well above green, green
// above blue), the route's yellow (bright red and green, little blue) and the white of the
// lamp's marks and of a selected shape's edges. The background is dark grey-blue.
struct TPixels {
  // White excludes the other two counts, but orange and yellow can overlap: a pixel of (255, 175,
  // 100) passes both tests, since 2550 > 2450 and green is above 170. Checks compare one count
  // between frames and do not add them up.
  int Cube = 0;
  int Route = 0;
  int White = 0;
};

// Visits each pixel once and gives it to three independent colour tests, so a pixel may raise more
// than one count or none. An empty image gives zeros, which is why a test that needs a picture
// checks isNull first.
TPixels Count(const QImage& Image) {
  TPixels P;
  for (int Y = 0; Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      const QRgb C = Image.pixel(X, Y);
      const int R = qRed(C), G = qGreen(C), B = qBlue(C);
      // Integer form of red above 1.4 times green. (120, 80, 60) counts, as 1200 > 1120; (120, 90,
      // 60) does not, as 1200 < 1260. Greys fail whatever their brightness, because their red and
      // green are about equal.
      if (R > 60 && R * 10 > G * 14 && G >= B) ++P.Cube;
      if (R > 200 && G > 170 && B < 120 && R >= G) ++P.Route;
      if (R > 200 && G > 200 && B > 200) ++P.White;
    }
  }
  return P;
}

// Gives a test its own window on the demo scene, paused, exposed and active. The helpers go
// through the window's real controls and its current document, so a test sees what a user would
// cause and not a copy of the state.
class ViewerTest : public GuiHostTest {
 protected:
  // The order matters: the base fixture first, then the window, and only when it is exposed is it
  // made active. A failed ASSERT here makes GoogleTest skip the test's body, but TearDown still
  // runs.
  void SetUp() override {
    GuiHostTest::SetUp();
    Window = std::make_unique<TViewerWindow>(Plugin(), DemoDocument());
    // Still frames: nothing moves unless a test plays.
    Window->SetPlaying(false);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    // Keys reach the window's shortcuts only while it is the active one.
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  void TearDown() override {
    Window->setWindowModified(false);  // no question as it goes
    Window.reset();
    // Objects given to deleteLater are freed only when such events are delivered, and no event
    // loop runs between tests. Delivering them here, after the window is gone, frees them before
    // the base fixture is torn down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GuiHostTest::TearDown();
  }

  // Looks the object up in the window's document at the time of the call. Tests call it again
  // after opening a file instead of keeping the pointer, because the object belongs to the
  // document that was open then.
  TSceneObj* Object(int32_t Slot) const { return ObjectAt(Window->Document(), Slot); }
  // Grabbing draws the view anew, so the counts reflect the scene as it is now, with no wait for a
  // repaint.
  TPixels Frame() const { return Count(Window->SceneView->grabFramebuffer()); }
  // Goes through the list so that the window's own handling of a selection runs, with its flag,
  // route and button. Row -1 takes the selection away.
  void Select(int32_t Row) { Window->ObjectList->setCurrentRow(Row); }
  QString Row(int I) const { return Window->ObjectList->item(I)->text(); }

  // Built in SetUp and destroyed in TearDown, not left to the fixture's destructor, so that the
  // window goes before the base fixture's cleanup.
  std::unique_ptr<TViewerWindow> Window;
};

TEST_F(ViewerTest, ListsTheObjectsByTheirDecodedNames) {
  // An ASSERT, because the rows read next would be null items if the list were shorter.
  ASSERT_EQ(Window->ObjectList->count(), 2);
  EXPECT_EQ(Row(0), QString::fromUtf8("Куб"));
  EXPECT_EQ(Row(1), QString::fromUtf8("Лампа"));
  EXPECT_EQ(Window->SelectedSlot(), -1);
  EXPECT_FALSE(Window->RouteBtn->isEnabled()) << "no object, no route to edit";
  EXPECT_EQ(Window->RouteBtn->text(), QString::fromUtf8("Маршрут…"));
}

TEST_F(ViewerTest, ShowsTheDemoCubeWhereTheCameraSeesIt) {
  const QImage Image = Window->SceneView->grabFramebuffer();
  ASSERT_FALSE(Image.isNull());
  const TPixels P = Count(Image);
  // The cube of edge 2 at (-2.5, 0, 0), seen from 10 units with a 45-degree view, covers some
  // 110 x 110 pixels of 480 rows: thousands of orange pixels, all in the left half.
  EXPECT_GT(P.Cube, 4000);
  EXPECT_EQ(P.Route, 0) << "no object selected, no route drawn";
  // Counts orange in the right half alone. With the total above, zero here proves the place of the
  // cube and not just its size.
  EXPECT_EQ(Count(Image.copy(Image.width() / 2, 0, Image.width() / 2, Image.height())).Cube, 0)
      << "the cube is left of the middle";
}

TEST_F(ViewerTest, TheSelectedObjectIsOutlinedAndItsRouteDrawn) {
  // Taken with nothing selected, as the baseline: the lamp's marks are already white and the cube
  // already orange, so the later checks are about the change.
  const TPixels Filled = Frame();
  Select(kCube);
  EXPECT_EQ(Window->SelectedSlot(), kCube);
  EXPECT_TRUE(Object(kCube)->TestFlag(FlagSelected));
  EXPECT_FALSE(Object(kLamp)->TestFlag(FlagSelected));
  EXPECT_TRUE(Window->RouteBtn->isEnabled());
  // The ASSERT guards the index below, which would read past the end of a shorter route.
  ASSERT_EQ(Window->SceneView->Route().size(), 4u) << "the cube's four control points";
  EXPECT_EQ(Window->SceneView->Route()[1].Y, 1.5f) << "point \"Вверх\" at (0, 1.5, -1)";
  const TPixels Lines = Frame();
  // More than 70 percent of the orange must remain: 12000 pixels before would need over 8400 now.
  // Some loss is expected, as the white edges and the yellow route are drawn over the cube.
  EXPECT_GT(Lines.Cube * 10, Filled.Cube * 7) << "the selected cube stays shaded";
  EXPECT_GT(Lines.White, Filled.White + 300) << "its 12 edges over it, in white";
  EXPECT_GT(Lines.Route, 200) << "the route's yellow line";

  Select(kLamp);
  EXPECT_FALSE(Object(kCube)->TestFlag(FlagSelected)) << "selecting another clears the first";
  EXPECT_TRUE(Object(kLamp)->TestFlag(FlagSelected));
  EXPECT_EQ(Window->SceneView->Route().size(), 3u);
  EXPECT_GT(Frame().Cube * 10, Filled.Cube * 9) << "the cube is filled again";
}

// Follows one edit through its whole life: confirmed in the dialog, shown in the view, marked as a
// change, saved, reopened in the window, then read from disk without the window.
TEST_F(ViewerTest, ConfirmedRouteIsPlayedSavedAndReopened) {
  Select(kCube);
  const std::vector<TMarker> Before = PathPoints(Object(kCube)->Mover.get());
  ASSERT_EQ(Before.size(), 4u);
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    Click(Ops, "AddBtn");  // entry 0 is selected: a point halfway to point 1 after it
    Click(Ops, "OkBtn");
  });
  // The script must be running before the click. The dialog is modal and holds the click until it
  // closes, so steps started afterwards would have no chance to answer it.
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());

  const std::vector<TMarker> After = PathPoints(Object(kCube)->Mover.get());
  ASSERT_EQ(After.size(), 5u);
  // Exact equality holds because the same halves are added in the same way. From (-2.5, 0, 0) to
  // (0, 1.5, -1) the new point has X = -1.25 and Z = -0.5, both exact in binary.
  EXPECT_EQ(After[1].Position.X, 0.5f * Before[0].Position.X + 0.5f * Before[1].Position.X);
  EXPECT_EQ(After[1].Position.Z, 0.5f * Before[0].Position.Z + 0.5f * Before[1].Position.Z);
  EXPECT_EQ(After[1].NameLength, 0) << "the new point has no name";
  EXPECT_EQ(Window->SceneView->Route().size(), 5u) << "the route drawn is the new one";
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_TRUE(Object(kCube)->TestFlag(FlagSelected)) << "still selected after the dialog";

  const fs::path File = Dir / "edited.k3d";
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString(File.string())));
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_TRUE(Window->windowTitle().startsWith("edited.k3d"));
  EXPECT_TRUE(Object(kCube)->TestFlag(FlagSelected)) << "saving keeps the selection shown";

  // Reopened: the file has the new path, and no selection (it is not part of the scene).
  ASSERT_TRUE(Window->OpenFile(QString::fromStdString(File.string())));
  EXPECT_EQ(Window->SelectedSlot(), -1);
  const std::vector<TMarker> Reopened = PathPoints(Object(kCube)->Mover.get());
  ASSERT_EQ(Reopened.size(), 5u);
  // Compares the markers byte for byte, names and times included, so a save and a load may not
  // even round a number. The sizes are checked first, as the comparison reads five markers from
  // both lists.
  EXPECT_EQ(std::memcmp(Reopened.data(), After.data(), After.size() * sizeof(TMarker)), 0);
  EXPECT_FALSE(Object(kCube)->TestFlag(FlagSelected));
  // Read straight from disk, because the window might have cleared the flag itself on opening and
  // so hidden a selection written to the file.
  const TDocument Loaded = LoadDocument(File.string());
  EXPECT_FALSE(ObjectAt(Loaded, kCube)->TestFlag(FlagSelected)) << "the file holds no selection";
}

TEST_F(ViewerTest, PlaybackFollowsTheNewPath) {
  Select(kCube);
  // Three steps for two dialogs: the marker form opens on top of the route dialog, and once it is
  // confirmed the route dialog is the active one again and still needs its own OK.
  ModalScript Script;
  Script
      .Then("OpsForm", [](QWidget* Ops) { Click(Ops, "OpsBtn"); })  // point 0 is selected
      .Then("MarkerForm",
            [](QWidget* Marker) {
              Retype(Child<QLineEdit>(Marker, "XE"), "7");
              Click(Marker, "OkBtn");
            })
      .Then("OpsForm", [](QWidget* Ops) { Click(Ops, "OkBtn"); });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  // The new path starts at point 0, and the cube is shown there at once.
  EXPECT_EQ(Object(kCube)->Position.X, 7.0f);
  EXPECT_EQ(Window->SceneView->Route()[0].X, 7.0f);

  // Playing moves it from there toward point 1 at (0, 1.5, -1).
  Window->SetPlaying(true);
  // How far the cube gets depends on the real clock, so the checks below only ask for a place
  // strictly between the two points, X between 0 and 7.
  QTest::qWait(300);
  Window->SetPlaying(false);
  EXPECT_LT(Object(kCube)->Position.X, 7.0f);
  EXPECT_GT(Object(kCube)->Position.X, 0.0f) << "one travel time is 1 s; a fraction went by";
}

TEST_F(ViewerTest, CancelledRouteChangesNothing) {
  Select(kCube);
  // The mover's saved form is compared instead of its point list, so a change of any stored field
  // would show, such as the path's place in its loop.
  const Bytes Before = SavedBytes(Object(kCube)->Mover.get());
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    // One point added and one deleted leaves the count at four, so a count alone could not tell a
    // kept edit from a cancelled one. The bytes can.
    Click(Ops, "AddBtn");
    Click(Ops, "DelBtn");
    Click(Ops, "CancelBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  EXPECT_EQ(SavedBytes(Object(kCube)->Mover.get()), Before);
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_EQ(Window->SceneView->Route().size(), 4u);
}

TEST_F(ViewerTest, AnObjectWithoutAPathGetsOne) {
  // Takes the path out of the document directly, without an undo step, and before the lamp is
  // selected, so the window reads an object that has no path when it fills the route.
  Object(kLamp)->Mover.reset();
  Select(kLamp);
  EXPECT_TRUE(Window->SceneView->Route().empty());
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) { Click(Ops, "OkBtn"); });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  EXPECT_EQ(PathPoints(Object(kLamp)->Mover.get()).size(), 2u) << "two default points";
  EXPECT_TRUE(Window->isWindowModified());
}

TEST_F(ViewerTest, EnterOnTheListOpensTheRouteDialog) {
  Select(kLamp);
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    EXPECT_EQ(Child<QListWidget>(Ops, "MarkerList")->count(), 3) << "the lamp's points";
    Click(Ops, "CancelBtn");
  });
  Script.Start();
  // Returns only when the dialog has closed, since the dialog runs inside the handling of this
  // key. Done can therefore be checked straight away, with no wait.
  QTest::keyClick(Window->ObjectList, Qt::Key_Return);
  EXPECT_TRUE(Script.Done());
}

TEST_F(ViewerTest, SpacePlaysAndPausesAtTheSpeedChosen) {
  // The starting X is -2.5 and point 1 has X = 0, so X only grows on this first stretch. That lets
  // one coordinate show whether the cube moved.
  const float Start = Object(kCube)->Position.X;
  QTest::qWait(100);
  EXPECT_EQ(Object(kCube)->Position.X, Start) << "paused";

  QTest::keyClick(Window->ObjectList, Qt::Key_Space);
  EXPECT_TRUE(Window->Playing());
  EXPECT_EQ(Window->PlayBtn->text(), QString::fromUtf8("Пауза"));
  QTest::qWait(300);
  QTest::keyClick(Window->ObjectList, Qt::Key_Space);
  EXPECT_FALSE(Window->Playing());
  EXPECT_EQ(Window->PlayBtn->text(), QString::fromUtf8("Пуск"));
  const float Moved = Object(kCube)->Position.X;
  EXPECT_GT(Moved, Start) << "from (-2.5, 0, 0) toward (0, 1.5, -1)";
  QTest::qWait(100);
  EXPECT_EQ(Object(kCube)->Position.X, Moved) << "paused again";

  // Speed 0 plays without moving on.
  Window->SpeedE->setValue(0);
  // Separates playing from moving: at speed 0 the window reports that it plays, yet the cube's X
  // stays exactly where the second pause left it.
  QTest::mouseClick(Window->PlayBtn, Qt::LeftButton);
  EXPECT_TRUE(Window->Playing());
  QTest::qWait(200);
  EXPECT_EQ(Object(kCube)->Position.X, Moved);
}

TEST_F(ViewerTest, DragTurnsWheelZoomsDoubleClickResets) {
  TSceneWidget* View = Window->SceneView;
  const TView Camera = View->CurrentView();
  const QImage Still = View->grabFramebuffer();
  // A press, a move of 50 pixels to the right and a release. At 0.4 degrees a pixel that is 20
  // degrees, and a drag to the right counts as negative yaw.
  QTest::mousePress(View, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::mouseMove(View, QPoint(250, 200));
  QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(250, 200));
  EXPECT_FLOAT_EQ(View->Orbit().Yaw, -20) << "0.4 degrees per pixel";
  EXPECT_NE(View->CurrentView().Eye.X, Camera.Eye.X);
  EXPECT_NE(View->grabFramebuffer(), Still);

  // Qt gives wheel turns in eighths of a degree, so 120 is 15 degrees, one notch of a common
  // mouse. The pixel delta is left empty, as it is for such a wheel.
  QWheelEvent Wheel(QPointF(200, 200), View->mapToGlobal(QPointF(200, 200)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(View, &Wheel);
  EXPECT_FLOAT_EQ(View->Orbit().Zoom, 0.9f) << "one notch closer";

  // The reset gives exact values, yaw 0 and zoom 1, and not a turn back by the same amount, so the
  // eye can be compared with the first one without tolerance.
  QTest::mouseDClick(View, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(View->Orbit().Yaw, 0);
  EXPECT_EQ(View->Orbit().Zoom, 1);
  EXPECT_EQ(View->CurrentView().Eye.X, Camera.Eye.X);
}

TEST_F(ViewerTest, AsksBeforeUnsavedChangesAreLost) {
  // Sets the mark directly, without an edit, because the questions are asked about the mark and
  // the test needs no real change.
  Window->setWindowModified(true);
  ModalScript Keep;
  Keep.Then("SaveQuestion",
            [](QWidget* Q) { static_cast<QMessageBox*>(Q)->button(QMessageBox::Cancel)->click(); });
  Keep.Start();
  // close returns false when the window refuses the event. The window object lives on, so the same
  // one serves the two scenes that follow.
  EXPECT_FALSE(Window->close()) << "Отмена keeps the window";
  ASSERT_TRUE(Keep.Done());
  EXPECT_TRUE(Window->isVisible());

  // Opening another scene asks first; "Не сохранять" goes on to the file dialog.
  ModalScript Open;
  Open.Then("SaveQuestion",
            [](QWidget* Q) {
              EXPECT_EQ(static_cast<QMessageBox*>(Q)->button(QMessageBox::Discard)->text(),
                        QString::fromUtf8("Не сохранять"));
              static_cast<QMessageBox*>(Q)->button(QMessageBox::Discard)->click();
            })
      .Then("QFileDialog", [](QWidget* D) { static_cast<QFileDialog*>(D)->reject(); });
  Open.Start();
  // Brings up two modal dialogs in a row and returns after the second. Rejecting the file dialog
  // must leave the unsaved mark in place even though the question before it was answered with a
  // discard.
  Window->OpenItemClick();
  ASSERT_TRUE(Open.Done());
  EXPECT_TRUE(Window->isWindowModified()) << "no file chosen: the scene stays as it was";

  ModalScript Drop;
  Drop.Then("SaveQuestion", [](QWidget* Q) {
    static_cast<QMessageBox*>(Q)->button(QMessageBox::Discard)->click();
  });
  Drop.Start();
  EXPECT_TRUE(Window->close());
  ASSERT_TRUE(Drop.Done());
}

// Words of three Latin letters or more in Text, once Allowed (a file name) is taken out.
QStringList LatinWords(QString Text, const QString& Allowed = {}) {
  // Text is a copy, so the caller's string keeps the name. Every occurrence of it goes, or the
  // Latin parts of a path would be reported as untranslated words.
  if (!Allowed.isEmpty()) Text.remove(Allowed);
  QStringList Words;
  for (const QRegularExpressionMatch& M :
       QRegularExpression(QStringLiteral("[A-Za-z]{3,}")).globalMatch(Text))
    Words << M.captured();
  // The range covers only basic Latin letters, so Cyrillic ones that look alike do not match. From
  // "кадр px abc" only "abc" is returned, in the order of the text.
  return Words;
}

TEST_F(ViewerTest, ADamagedFileIsOneBoxNamingItAndTheSceneStays) {
  const fs::path Good = Dir / "good.k3d";
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString(Good.string())));
  const Bytes Whole = ReadBytes(Good);
  // Cut in the middle, and cut inside the cube's path, where the plug-in reads the list itself.
  const std::string Text(Whole.begin(), Whole.end());
  // The class name stands in the file as plain text, so its place marks where the path's data
  // starts. Text was made from the same bytes, so an offset in it is an offset in Whole.
  const std::size_t InPath = Text.find("TPath");
  ASSERT_NE(InPath, std::string::npos);
  // The second cut keeps the five letters of "TPath" and 40 bytes after them, which ends the file
  // inside the path's own data.
  const std::size_t Cuts[] = {Whole.size() / 2, InPath + 5 + 40};
  // A copy, so that the comparison after a failed open is with the path from before it.
  const std::string Shown = Window->Document().Path;
  for (const std::size_t Cut : Cuts) {
    const fs::path Damaged = Dir / ("damaged-" + std::to_string(Cut) + ".k3d");
    WriteBytes(Damaged, Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut)));
    const QString Name = QString::fromStdString(Damaged.string());
    int Boxes = 0;
    ModalScript Script;
    // The capture by reference is sound because the box comes up inside OpenFile, while Boxes and
    // Name of this round are still alive.
    Script.Then("ErrorBox", [&](QWidget* Box) {
      ++Boxes;
      auto* M = static_cast<QMessageBox*>(Box);
      EXPECT_EQ(M->windowTitle(), QString::fromUtf8("Ошибка"));
      EXPECT_EQ(M->icon(), QMessageBox::Critical);
      EXPECT_TRUE(M->text().contains(Name)) << M->text().toStdString();
      EXPECT_TRUE(M->text().contains(QString::fromUtf8("повреждён"))) << M->text().toStdString();
      const QStringList Command = {QStringLiteral("kestrel"), QStringLiteral("host"),
                                   QStringLiteral("dump")};
      // The whole list is compared, in order: the three words of the command must be there and no
      // other Latin word may be. A text left in English anywhere in the box fails this.
      EXPECT_EQ(LatinWords(M->text(), Name), Command)
          << "Russian, but for the file and the command that shows it: " << M->text().toStdString();
      EXPECT_FALSE(M->detailedText().isEmpty()) << "the loader's problems, behind a button";
      M->button(QMessageBox::Ok)->click();
    });
    Script.Start();
    EXPECT_FALSE(Window->OpenFile(Name)) << Cut;
    ASSERT_TRUE(Script.Done()) << "no other box came first, at cut " << Cut;
    QTest::qWait(50);  // a summing-up box would come up once the event loop runs
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "one box, at cut " << Cut;
    EXPECT_EQ(Boxes, 1);
    EXPECT_EQ(Window->Document().Path, Shown);
    // A failed open must be all or nothing: the path shown and the two list entries are still
    // those of the scene that was open.
    EXPECT_EQ(Window->ObjectList->count(), 2);
  }
}

TEST_F(ViewerTest, ADamagedFilesProblemsAreToldOnceEachByObjectAndField) {
  const fs::path Good = Dir / "good.k3d";
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString(Good.string())));
  const Bytes Whole = ReadBytes(Good);
  const std::string Text(Whole.begin(), Whole.end());
  const std::size_t InPath = Text.find("TPath"), InShape = Text.find("TShape");
  ASSERT_NE(InPath, std::string::npos);
  ASSERT_NE(InShape, std::string::npos);
  struct Case {
    const char* What;
    // Number of leading bytes kept, counted from the start of the file.
    std::size_t Cut;
    const char* Says;  // UTF-8, in the first line
  };
  // The first cut falls after the cube's name was read, so the problem can name it. The second
  // keeps the six letters of "TShape" and five bytes more, before the name is known, so only the
  // class and the slot can be told.
  const Case Cases[] = {
      {"inside the cube's path", InPath + 45,
       "Объект «Куб» (TShape, слот 0), движение (TPath), "
       "точки маршрута (TArray)"},
      {"inside the cube's first field", InShape + 6 + 5, "Объект TShape (слот 0), поле положение"},
  };
  const fs::path Damaged = Dir / "cut.k3d";
  // Kept outside the loop on purpose: after the last case it holds the problems of the bytes still
  // in Damaged, and these are compared with what the view command tells about the same file.
  QStringList Lines;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteBytes(Damaged, Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(C.Cut)));
    QString Listed;
    ModalScript Script;
    Script.Then("ErrorBox", [&](QWidget* Box) {
      auto* M = static_cast<QMessageBox*>(Box);
      Lines = M->detailedText().split(QLatin1Char('\n'));
      Listed = M->informativeText();
      M->button(QMessageBox::Ok)->click();
    });
    Script.Start();
    EXPECT_FALSE(Window->OpenFile(QString::fromStdString(Damaged.string())));
    ASSERT_TRUE(Script.Done());
    ASSERT_FALSE(Lines.isEmpty());
    // A copy, as removeDuplicates changes the list it works on. It returns how many entries it
    // took out, so zero means that no problem was told twice.
    QStringList Once = Lines;
    EXPECT_EQ(Once.removeDuplicates(), 0) << "each problem once";
    EXPECT_TRUE(Lines.front().contains(QString::fromUtf8(C.Says))) << Lines.front().toStdString();
    EXPECT_TRUE(Listed.contains(Lines.front())) << "the first problems are in the box itself";
    for (const QString& L : Lines) {
      EXPECT_FALSE(L.contains(QStringLiteral("at byte"))) << L.toStdString();
      // Russian words, but for the classes named.
      for (const QString& W : LatinWords(L))
        EXPECT_TRUE(W.startsWith(QLatin1Char('T'))) << W.toStdString() << " in " << L.toStdString();
    }
  }

  // `view FILE` of it: the window comes up on no scene, with the same box over it.
  QStringList FromCommand;
  ModalScript View;
  View.Then("ErrorBox", [&](QWidget* Box) {
    FromCommand = static_cast<QMessageBox*>(Box)->detailedText().split(QLatin1Char('\n'));
    static_cast<QMessageBox*>(Box)->button(QMessageBox::Ok)->click();
    // Queued, not run at once, because the error box is still open while this step runs. The
    // fixture's own window is skipped; the other viewer window is checked and closed, and exit
    // then ends the event loop with code 0.
    QTimer::singleShot(0, [this] {
      for (QWidget* W : QApplication::topLevelWidgets()) {
        auto* Other = dynamic_cast<TViewerWindow*>(W);
        if (!Other || Other == Window.get()) continue;
        EXPECT_EQ(Other->ObjectList->count(), 0) << "no scene";
        EXPECT_TRUE(Other->windowTitle().startsWith(QString::fromUtf8("Без сцены")));
        Other->close();
      }
      QCoreApplication::exit(0);
    });
  });
  View.Start();
  // Blocks in the viewer's event loop until the queued step above ends it, so the script has to be
  // started first.
  EXPECT_EQ(RunViewer(Plugin(), Damaged.string()), 0);
  ASSERT_TRUE(View.Done());
  EXPECT_EQ(FromCommand, Lines);
}

TEST_F(ViewerTest, AFailedSaveIsOneBoxNamingTheFileAndChangesNothing) {
  Window->setWindowModified(true);
  // The folder is not created, so the file cannot be opened for writing, whatever rights the test
  // runs with.
  const QString Name = QString::fromStdString((Dir / "no-such-folder" / "scene.k3d").string());
  ModalScript Script;
  Script.Then("ErrorBox", [&](QWidget* Box) {
    auto* M = static_cast<QMessageBox*>(Box);
    EXPECT_TRUE(M->text().contains(Name)) << M->text().toStdString();
    EXPECT_TRUE(LatinWords(M->text(), Name).isEmpty()) << M->text().toStdString();
    EXPECT_FALSE(M->detailedText().isEmpty());
    M->button(QMessageBox::Ok)->click();
  });
  Script.Start();
  EXPECT_FALSE(Window->SaveFile(Name));
  ASSERT_TRUE(Script.Done());
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_TRUE(Window->Document().Path.empty()) << "still the demo scene, unsaved";
}

TEST_F(ViewerTest, TheHostsReportsShowInErrorBoxes) {
  ModalScript Script;
  Script.Then("ErrorBox", [](QWidget* Box) {
    EXPECT_EQ(static_cast<QMessageBox*>(Box)->text(), QString::fromUtf8("Проверка <b>связи</b>"))
        << "plain text, not markup";
    static_cast<QMessageBox*>(Box)->button(QMessageBox::Ok)->click();
  });
  Script.Start();
  // The host's reports come in code page 1251, so the text is converted on the way in and must
  // arrive in the box as the same Russian words. The tags must be shown as typed.
  ReportError(Utf8ToCp1251("Проверка <b>связи</b>"));
  EXPECT_TRUE(Script.Done());
}

// The timeline, the undo stack and the view's aids.

// Pixels of the overlay's own colours: the grid's grey lines, the labels' light blue, the
// ring of the point chosen in the route dialog, the triad's red X axis.
struct TOverlay {
  int Grid = 0;
  int Label = 0;
  int Ring = 0;
  int AxisX = 0;
};

// The four colour ranges exclude one another: grid pixels have red of at most 77, labels have red
// between 100 and 170, and ring and axis differ in blue, above 220 against below 110. A pixel is
// counted once at most.
TOverlay Overlay(const QImage& Image) {
  TOverlay O;
  for (int Y = 0; Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      const QRgb C = Image.pixel(X, Y);
      const int R = qRed(C), G = qGreen(C), B = qBlue(C);
      // Six steps either way of (71, 77, 87), so lines that blending has made slightly lighter or
      // darker still count, for example (75, 80, 90).
      if (std::abs(R - 71) <= 6 && std::abs(G - 77) <= 6 && std::abs(B - 87) <= 6) ++O.Grid;
      if (R > 100 && R < 170 && G > 190 && B > 230) ++O.Label;
      if (R > 220 && G < 120 && B > 220) ++O.Ring;
      if (R > 200 && G < 90 && B > 60 && B < 110) ++O.AxisX;
    }
  }
  return O;
}

// The movers' stored forms and the moved fields of every object: the scene as time moves it.
struct TMoment {
  // One entry per object in slot order, as in Fields. The saved form holds the path's own place in
  // its loop, which the object's position alone would not show.
  std::vector<Bytes> Movers;
  // Position X, Y, Z and then rotation X, Y, Z, compared without tolerance: a frame must come out
  // the same by whatever way it was reached.
  std::vector<std::array<float, 6>> Fields;
  bool operator==(const TMoment&) const = default;
};

// Adds ways to move through time and to compare what time changes. Moment takes the state, while
// Forward and Scrub go through the bar's button and frame field, so the window's handlers are
// tested along with the timeline.
class ViewerTimeTest : public ViewerTest {
 protected:
  TMoment Moment() const {
    TMoment M;
    // Uses list rows as slots, which holds while the list shows the objects in slot order, one row
    // each.
    for (int32_t I = 0; I < Window->ObjectList->count(); ++I) {
      const TSceneObj* Obj = Object(I);
      M.Movers.push_back(SavedBytes(Obj->Mover.get()));
      M.Fields.push_back(
          {Obj->Position.X, Obj->Position.Y, Obj->Position.Z, Obj->RotX, Obj->RotY, Obj->RotZ});
    }
    return M;
  }
  // Clicks the real button once a frame. A click is handled before the next is sent, so after the
  // loop the timeline has made all the steps. Zero does nothing.
  void Forward(int Frames) {
    for (int I = 0; I < Frames; ++I) QTest::mouseClick(Window->Bar->ForwardBtn, Qt::LeftButton);
  }
  // The field reports a change only when its value differs, so scrubbing to the frame already
  // shown sends nothing. A value beyond the field's limits is held at the limit.
  void Scrub(int Frame) { Window->Bar->FrameE->setValue(Frame); }
  QString TimeShown() const { return Window->Bar->TimeLabel->text(); }
  // The demo scene from a file, so that the program can play the same bytes.
  fs::path DemoFile() {
    // Saving and opening again makes the scene in the window come from the file's bytes. EXPECT is
    // used because GoogleTest's ASSERT cannot stand in a function that returns a value.
    const fs::path File = Dir / "demo.k3d";
    EXPECT_TRUE(Window->SaveFile(QString::fromStdString(File.string())));
    EXPECT_TRUE(Window->OpenFile(QString::fromStdString(File.string())));
    return File;
  }
  static std::optional<TPathView> State(const TSceneObj* Obj) { return ReadPath(Obj->Mover.get()); }
};

TEST_F(ViewerTimeTest, StepsOfTheTimelineAreThoseOfThePlayCommand) {
  const fs::path File = DemoFile();
  constexpr int kFrames = 37;
  Forward(30);
  // Seven dots after the 30 clicks make frame 37, and at 0.04 s a frame that is the 1.48 s
  // expected in the label.
  QTest::keyClicks(Window->ObjectList, QStringLiteral("......."));  // "." is a frame on
  EXPECT_EQ(Window->Timeline().Frame(), kFrames);
  EXPECT_EQ(TimeShown(), QString::fromUtf8("1,48 с · кадр 37"));
  EXPECT_EQ(Window->Bar->FrameE->value(), kFrames);

  // The step of 0.04 s is one frame at 25 a second, so the command and the window advance by the
  // same amount and their results can be compared exactly.
  const Outcome R = Host({"play", File.string(), "--dt", "0.04", "--frames",
                          std::to_string(kFrames), "--format", "csv"},
                         Dir);
  ASSERT_EQ(R.Code, 0) << R.Err;
  // The last frame's rows: frame,index,name,px,py,pz,cx,cy,cz,sx,sy,sz,rx,ry,rz.
  int Rows = 0;
  std::istringstream Lines(R.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> F;
    std::istringstream Fields(Line);
    for (std::string Field; std::getline(Fields, Field, ',');) F.push_back(Field);
    // Passes over the header, the earlier frames and short lines. The plain split at commas is
    // enough because the demo's object names have none.
    if (F.size() < 15 || F[0] != std::to_string(kFrames)) continue;
    const TSceneObj* Obj = Object(std::stoi(F[1]));
    ASSERT_NE(Obj, nullptr);
    const float Shown[6] = {Obj->Position.X, Obj->Position.Y, Obj->Position.Z,
                            Obj->RotX,       Obj->RotY,       Obj->RotZ};
    // Columns for the six values above, in the same order: 3 to 5 are the position and 12 to 14
    // the rotation. The six columns between them are not compared.
    const std::size_t Columns[6] = {3, 4, 5, 12, 13, 14};
    for (int I = 0; I < 6; ++I)
      EXPECT_EQ(Shown[I], std::strtof(F[Columns[I]].c_str(), nullptr))
          << "slot " << F[1] << ", column " << Columns[I];
    ++Rows;
  }
  // Without this the test would pass if no line matched, as the comparisons sit inside the loop.
  // Two rows means both objects were compared.
  EXPECT_EQ(Rows, 2) << R.Out;
}

TEST_F(ViewerTimeTest, ScrubbingShowsWhatPlayingShows) {
  // Played for real, at eight times the speed, then paused wherever it got to.
  Window->SpeedE->setValue(8);
  Window->SetPlaying(true);
  // Keeps the event loop running until the frame is reached. At 25 frames a second and speed 8, 60
  // frames take about 0.3 s, so 5 s leaves ample room on a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(Window->Timeline().Frame() >= 60, 5000);
  Window->SetPlaying(false);
  // The exact frame depends on the clock, so it is read after the pause and the cases are built
  // from it.
  const int64_t Played = Window->Timeline().Frame();
  const TMoment AtPlayed = Moment();
  const QImage Picture = Window->SceneView->grabFramebuffer();

  struct ScrubCase {
    const char* What;
    std::vector<int> Path;
  };
  const int P = static_cast<int>(Played);
  // Each way ends at P but comes from elsewhere. With P = 60 the last goes to 30, 20, 61 and then
  // 60, so it includes long steps back, a step forward and a single step back.
  const ScrubCase Cases[] = {
      {"back to the start and forth again", {0, P}},
      {"past it and back", {P + 45, P}},
      {"back and forth by bits", {P / 2, P / 3, P + 1, P}},
  };
  for (const ScrubCase& C : Cases) {
    for (const int F : C.Path) Scrub(F);
    EXPECT_EQ(Window->Timeline().Frame(), Played) << C.What;
    EXPECT_TRUE(Moment() == AtPlayed) << C.What;
    EXPECT_EQ(Window->SceneView->grabFramebuffer(), Picture) << C.What;
  }
  // Far on, going back starts from the checkpoint before the frame: the same scene as stepping
  // there from the start.
  const int Far = 2 * static_cast<int>(TTimeline::kCheckpointEvery) + 100;
  Scrub(0);
  Scrub(Far);
  const TMoment Stepped = Moment();
  const QImage SteppedPicture = Window->SceneView->grabFramebuffer();
  // Goes past the frame first, so that the next call has to come back to it. Scrubbing to Far
  // while already there would do nothing.
  Scrub(Far + 100);
  Scrub(Far);
  EXPECT_TRUE(Moment() == Stepped);
  EXPECT_EQ(Window->SceneView->grabFramebuffer(), SteppedPicture);
  // Guards the comparison above: if scrubbing did not move the scene at all, both moments would be
  // equal and prove nothing.
  EXPECT_FALSE(Moment() == AtPlayed) << "somewhere else than the frame played to";
  Scrub(P);

  // A frame back and a frame on by the buttons and the keys land there too.
  QTest::mouseClick(Window->Bar->BackBtn, Qt::LeftButton);
  QTest::keyClick(Window->ObjectList, Qt::Key_Comma);
  EXPECT_EQ(Window->Timeline().Frame(), Played - 2);
  Forward(2);
  EXPECT_TRUE(Moment() == AtPlayed);
  EXPECT_EQ(Window->SceneView->grabFramebuffer(), Picture);
  EXPECT_FALSE(Window->isWindowModified()) << "time is no change of the scene";
}

TEST_F(ViewerTimeTest, RewindSendsEveryPathToItsFirstPointAndIsUndone) {
  DemoFile();
  Forward(30);
  EXPECT_FALSE(Window->AtStart());
  EXPECT_TRUE(Window->SaveLabel->text().contains(QString::fromUtf8("1,20 с · кадр 30")))
      << Window->SaveLabel->text().toStdString();
  // A file saved there starts there: frame 0 of it is not at its paths' first points.
  const fs::path Mid = Dir / "mid.k3d";
  // Saved at frame 30 and reopened, the scene counts from frame 0 again while its paths stand
  // midway. Frame 0 and the start of the paths are now two different things, which the rest of the
  // test needs.
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString(Mid.string())));
  ASSERT_TRUE(Window->OpenFile(QString::fromStdString(Mid.string())));
  EXPECT_EQ(Window->Timeline().Frame(), 0);
  EXPECT_FALSE(Window->AtStart());
  // The scene at frame 0 of this file, kept so that the undo can be shown to restore the midway
  // start and not the paths' first points.
  const TMoment Loaded = Moment();
  Forward(5);

  QTest::mouseClick(Window->Bar->RewindBtn, Qt::LeftButton);
  EXPECT_EQ(Window->Timeline().Frame(), 0);
  EXPECT_TRUE(Window->AtStart());
  EXPECT_EQ(Window->SaveLabel->text(), QString::fromUtf8("Сохранится: начало путей"));
  for (const int32_t Slot : {kCube, kLamp}) {
    const std::optional<TPathView> S = State(Object(Slot));
    ASSERT_TRUE(S);
    EXPECT_EQ(S->Current, 0);
    EXPECT_EQ(S->Next, 1);
    EXPECT_EQ(S->Elapsed, 0);
  }
  // Copies the marker out before the temporary list is destroyed at the end of the statement.
  const TMarker First = PathPoints(Object(kCube)->Mover.get()).front();
  EXPECT_EQ(std::memcmp(&Object(kCube)->Position, &First.Position, sizeof(TVector3D)), 0)
      << "the cube stands at its first point";
  EXPECT_TRUE(Window->isWindowModified()) << "the paths' places are part of the file";

  // Undo has to bring back both the paths and the frame, 5, from which the rewind was made.
  // Scrubbing to 0 afterwards shows that the earlier frames were restored too.
  QTest::keyClick(Window->ObjectList, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Window->Timeline().Frame(), 5) << "undone, back where it was";
  Scrub(0);
  EXPECT_TRUE(Moment() == Loaded);
  EXPECT_FALSE(Window->isWindowModified());

  // Saving offers the start; "В начало" saves the scene there.
  ModalScript Script;
  Script.Then("StartQuestion", [](QWidget* Q) {
    EXPECT_TRUE(static_cast<QMessageBox*>(Q)->text().contains(QString::fromUtf8("0,00 с")));
    Click(Q, "StartBtn");
  });
  Script.Start();
  // The question comes although frame 0 is shown, because the paths are not at their first points
  // there. Its text therefore gives the time as 0,00 s.
  EXPECT_TRUE(Window->SaveItemClick());
  ASSERT_TRUE(Script.Done());
  // Checks the file itself, since the window could show the start and still have written something
  // else.
  const TDocument Saved = LoadDocument(Mid.string());
  const std::optional<TPathView> S = ReadPath(ObjectAt(Saved, kCube)->Mover.get());
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Current, 0);
  EXPECT_EQ(S->Elapsed, 0);
  EXPECT_FALSE(Window->isWindowModified());
}

TEST_F(ViewerTimeTest, EnterOnTheSaveQuestionNeverMovesTheFilesStart) {
  const fs::path File = DemoFile();
  const Bytes Original = ReadBytes(File);
  Forward(30);
  EXPECT_TRUE(Window->SaveLabel->text().contains(QString::fromUtf8("кадр 0")));
  struct Case {
    const char* What;
    std::function<void(QMessageBox*)> Answer;
    // Whether the file must come out equal to the bytes it had before the save, that is, whether
    // it still starts where it did.
    bool StartKept;
  };
  const Case Cases[] = {
      {"Enter alone", [](QMessageBox* Q) { QTest::keyClick(Q, Qt::Key_Return); }, true},
      {"Начало", [](QMessageBox* Q) { Click(Q, "FrameZeroBtn"); }, true},
      {"Как есть", [](QMessageBox* Q) { Click(Q, "AsIsBtn"); }, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Puts the first bytes back before a case, so that a file changed by one answer cannot affect
    // the comparison of the next.
    WriteBytes(File, Original);
    ModalScript Script;
    Script.Then("StartQuestion", [&C](QWidget* Q) {
      auto* Box = static_cast<QMessageBox*>(Q);
      EXPECT_TRUE(Box->text().contains(QString::fromUtf8("1,20 с · кадр 30")));
      EXPECT_EQ(Box->defaultButton(), Child<QPushButton>(Q, "FrameZeroBtn"));
      C.Answer(Box);
    });
    Script.Start();
    ASSERT_TRUE(Window->SaveItemClick());
    ASSERT_TRUE(Script.Done());
    // One comparison serves both outcomes: the first two answers must reproduce the file exactly,
    // and the last must write frame 30 as the new start and so differ.
    EXPECT_EQ(ReadBytes(File) == Original, C.StartKept);
    EXPECT_EQ(Window->Timeline().Frame(), 30) << "the frame shown stays";
  }
}

TEST_F(ViewerTimeTest, AWindowPlaysOnOpeningOnlyWhenAsked) {
  EXPECT_FALSE(TViewerWindow::PlayOnOpen()) << "off until chosen";
  // Builds a new window at each call. The temporary is destroyed at the end of the statement that
  // uses it, so these windows do not pile up.
  auto Fresh = [this] { return std::make_unique<TViewerWindow>(Plugin(), DemoDocument()); };
  EXPECT_FALSE(Fresh()->Playing());
  Window->PlayOnOpenItem->trigger();
  EXPECT_TRUE(TViewerWindow::PlayOnOpen()) << "remembered";
  EXPECT_TRUE(Fresh()->Playing());
  EXPECT_TRUE(Fresh()->PlayOnOpenItem->isChecked());
  // Checks that the choice can be taken back, and leaves it off again, since it outlives the
  // window and would make windows of later tests play.
  Window->PlayOnOpenItem->trigger();
  EXPECT_FALSE(Fresh()->Playing());
}

TEST_F(ViewerTimeTest, KeysWorkFromTheSpeedFieldAndSaveAsIsBound) {
  Window->SpeedE->setFocus();
  const QString Speed = Window->SpeedE->text();
  QTest::keyClick(Window->SpeedE, Qt::Key_Space);
  EXPECT_TRUE(Window->Playing()) << "Space plays from the speed field";
  EXPECT_EQ(Window->SpeedE->text(), Speed) << "and types nothing there";
  QTest::keyClick(Window->SpeedE, Qt::Key_Space);
  EXPECT_FALSE(Window->Playing());
  QTest::keyClick(Window->SpeedE, Qt::Key_Return);
  EXPECT_FALSE(Window->SpeedE->hasFocus()) << "Enter ends typing in it";
  QTest::keyClick(Window->ObjectList, Qt::Key_Period);
  EXPECT_EQ(Window->Timeline().Frame(), 1);

  EXPECT_EQ(Window->SaveAsItem->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  ModalScript Script;
  // The scene is at frame 1, so the question about the start comes before the file dialog. The
  // script has to answer both in this order.
  Script.Then("StartQuestion", [](QWidget* Q) { Click(Q, "FrameZeroBtn"); })
      .Then("QFileDialog", [](QWidget* D) { static_cast<QDialog*>(D)->reject(); });
  Script.Start();
  QTest::keyClick(Window->ObjectList, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(Script.Done()) << "Ctrl+Shift+S opens the Save As dialog";
}

TEST_F(ViewerTimeTest, TheViewFollowsTheRouteDialogWhileItIsOpen) {
  Select(kCube);
  ASSERT_EQ(Window->SceneView->Route().size(), 4u);
  const std::vector<TMarker> Before = PathPoints(Object(kCube)->Mover.get());
  std::vector<TVector3D> Shown;
  // Starts at -2, which is neither a point nor the -1 for no ring, so a step that did not run
  // cannot look like a valid answer.
  int Ringed = -2;
  ModalScript Script;
  Script.Then("OpsForm", [&](QWidget* Ops) {
    Click(Ops, "AddBtn");  // after point 0, halfway to point 1
    // Read while the dialog is still open, and only stored: the checks follow after the dialog has
    // gone, when the view must have returned to the object's own route.
    Shown = Window->SceneView->Route();
    Ringed = Window->SceneView->Highlight();
    Click(Ops, "CancelBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  ASSERT_EQ(Shown.size(), 5u) << "the dialog's list, before it is confirmed";
  EXPECT_EQ(Shown[1].X, 0.5f * Before[0].Position.X + 0.5f * Before[1].Position.X);
  EXPECT_EQ(Ringed, 1) << "the new point, chosen in the dialog, is ringed";
  EXPECT_EQ(Window->SceneView->Route().size(), 4u) << "cancelled: the object's own route again";
  EXPECT_EQ(Window->SceneView->Highlight(), -1);
}

TEST_F(ViewerTimeTest, OpeningAFileClearsTheStatusBar) {
  Select(kCube);
  const QString Told = Window->statusBar()->currentMessage();
  EXPECT_TRUE(Told.contains(QString::fromUtf8("Куб"))) << Told.toStdString();
  DemoFile();
  EXPECT_FALSE(Window->statusBar()->currentMessage().contains(QString::fromUtf8("Куб")));
}

TEST_F(ViewerTimeTest, TheRulerSpansTheLongestLoopAndStaysReadableAtAnyLength) {
  int64_t Longest = 0;
  for (const int32_t Slot : {kCube, kLamp}) {
    double Seconds = 0;
    for (const TMarker& M : PathPoints(Object(Slot)->Mover.get())) Seconds += M.Time;
    // The sum of the points' times is one full loop, and 25 frames a second turns it into frames:
    // 4 s would be 100. Rounding keeps a sum such as 3.9999999 from losing a frame.
    Longest = std::max<int64_t>(Longest, std::llround(Seconds * 25));
  }
  TRuler* Ruler = Window->Bar->Ruler;
  EXPECT_EQ(Ruler->Length(), Longest) << "the longest loop";
  EXPECT_EQ(Window->Bar->Range(), (TPlayRange{0, Longest})) << "all of it plays";
  // Goes 30 frames beyond the loop's end, where a ruler tied to the current frame would have had
  // to grow.
  Forward(static_cast<int>(Longest) + 30);
  EXPECT_EQ(Ruler->Length(), Longest) << "playing on does not stretch the ruler";

  // Numbers never crowd, and the step is the finest that keeps them apart.
  TRuler Alone;
  for (const int Width : {200, 700, 1600}) {
    for (const int64_t Length :
         {int64_t{10}, int64_t{100}, int64_t{1500}, int64_t{15000}, int64_t{2000000}}) {
      SCOPED_TRACE(::testing::Message() << Length << " frames in " << Width << " px");
      Alone.resize(Width, 40);
      Alone.SetLength(Length);
      const int64_t Step = Alone.LabelStep();
      const double Gap = Alone.XOf(Step) - Alone.XOf(0);
      // The widest number is taken to be the length itself, the last and longest one, measured in
      // the ruler's own font.
      const int Widest = Alone.fontMetrics().horizontalAdvance(QString::number(Length));
      EXPECT_GE(Gap, Widest + TRuler::kMinLabelGap);
      // The other side of the bound: numbers may not be so dense that there is one for every 10
      // pixels or fewer. In 200 pixels at most 20 fit, so 2000000 frames need a step above 95238.
      EXPECT_LE(Length / Step, Width / 10) << "not a number every few pixels";
    }
  }
}

TEST_F(ViewerTimeTest, TheRulerJumpsOnAClickAndItsHandlesSetTheRange) {
  TRuler* Ruler = Window->Bar->Ruler;
  // Near the bottom edge, where a press moves the frame. The handles of the range are taken at the
  // top, at Y = 2 below.
  const int Y = Ruler->height() - 4;
  QTest::mouseClick(Ruler, Qt::LeftButton, {}, QPoint(qRound(Ruler->XOf(40)), Y));
  // A pixel may stand for a part of a frame or for several, so the expected frame goes through the
  // same rounding to a pixel and back. The next check allows one frame of difference from 40.
  EXPECT_EQ(Window->Timeline().Frame(), Ruler->FrameAt(qRound(Ruler->XOf(40))));
  EXPECT_NEAR(static_cast<double>(Window->Timeline().Frame()), 40, 1) << "where it was clicked";
  EXPECT_EQ(Window->Bar->FrameE->value(), Window->Timeline().Frame());

  // The start handle dragged to frame 20.
  const int64_t End = Window->Bar->Range().Last;
  QTest::mousePress(Ruler, Qt::LeftButton, {}, QPoint(qRound(Ruler->XOf(0)), 2));
  // Built by hand so that it says the left button is held: in a move, the button that caused the
  // event is none, and the held ones are given separately.
  QMouseEvent Move(QEvent::MouseMove, QPointF(Ruler->XOf(20), 2),
                   Ruler->mapToGlobal(QPointF(Ruler->XOf(20), 2)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(Ruler, &Move);
  QTest::mouseRelease(Ruler, Qt::LeftButton, {}, QPoint(qRound(Ruler->XOf(20)), 2));
  const int64_t First = Window->Bar->Range().First;
  EXPECT_NEAR(static_cast<double>(First), 20, 1);
  // Dragging the start handle must leave the other end of the range alone.
  EXPECT_EQ(Window->Bar->Range().Last, End);
  EXPECT_EQ(Window->Bar->FirstE->value(), First);

  // Typed: the end past the scene's length stretches the ruler to it.
  Window->Bar->LastE->setValue(static_cast<int>(End + 50));
  EXPECT_EQ(Window->Bar->Range(), (TPlayRange{First, End + 50}));
  EXPECT_EQ(Ruler->Length(), End + 50);
  // Home and End go to the ends of the range, not of the ruler: with the range set above, Home is
  // about frame 20 and not 0.
  QTest::keyClick(Window->ObjectList, Qt::Key_Home);
  EXPECT_EQ(Window->Timeline().Frame(), First);
  QTest::keyClick(Window->ObjectList, Qt::Key_End);
  EXPECT_EQ(Window->Timeline().Frame(), End + 50);
}

TEST_F(ViewerTimeTest, AFrameTypedIsShown) {
  QLineEdit* Edit = Window->Bar->FrameE->findChild<QLineEdit*>();
  ASSERT_NE(Edit, nullptr);
  Window->Bar->FrameE->setFocus();
  // Selects what is in the field, so the digits replace it and are not added to it.
  QTest::keyClick(Window->Bar->FrameE, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(Window->Bar->FrameE, "37");
  // If the field reported every keystroke, the scene would jump to frame 3 on the way to 37.
  EXPECT_EQ(Window->Timeline().Frame(), 0) << "nothing until the number is whole";
  QTest::keyClick(Window->Bar->FrameE, Qt::Key_Return);
  EXPECT_EQ(Window->Timeline().Frame(), 37);
  EXPECT_TRUE(TimeShown().contains(QString::fromUtf8("кадр 37")));
  const TMoment Typed = Moment();
  Scrub(0);
  Forward(37);
  EXPECT_TRUE(Moment() == Typed) << "the frame typed is the frame stepped to";
}

TEST_F(ViewerTimeTest, PlayingLoopsTheRangeOrStopsAtItsEndAndPlaysBackward) {
  Window->SetRange({10, 20});
  // Starts near the end, so that the turn comes soon: at speed 8 the range of 11 frames takes
  // about 55 ms, and the samples below cover some 600 ms.
  Scrub(18);
  Window->SpeedE->setValue(8);
  Window->SetPlaying(true);
  std::vector<int64_t> Seen;
  for (int I = 0; I < 30; ++I) {
    QTest::qWait(20);
    Seen.push_back(Window->Timeline().Frame());
  }
  EXPECT_TRUE(Window->Playing());
  for (const int64_t F : Seen) EXPECT_TRUE(F >= 10 && F <= 20) << F;
  // Playing forward from 18 without a turn could only show 18 or more, so a smaller frame proves
  // that play went back to 10.
  EXPECT_LT(*std::min_element(Seen.begin(), Seen.end()), 18) << "it went round";

  Window->SetPlaying(false);
  QTest::mouseClick(Window->Bar->LoopBtn, Qt::LeftButton);
  EXPECT_FALSE(Window->Bar->Looping());
  Scrub(15);
  Window->SetPlaying(true);
  QTest::qWait(400);
  EXPECT_FALSE(Window->Playing()) << "stopped at the end";
  // Exactly 20, although one tick at speed 8 can cover several frames: the last step is cut at the
  // end of the range.
  EXPECT_EQ(Window->Timeline().Frame(), 20);

  QTest::keyClick(Window->ObjectList, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_TRUE(Window->Playing());
  EXPECT_EQ(Window->PlayDirection(), -1);
  QTest::qWait(400);
  EXPECT_FALSE(Window->Playing()) << "stopped at the start, going backward";
  EXPECT_EQ(Window->Timeline().Frame(), 10);
  // Taken after running backward, then compared with ten steps from the start, so playing backward
  // must give the same state and not one that is merely close.
  const TMoment Back = Moment();
  Scrub(0);
  Forward(10);
  EXPECT_TRUE(Moment() == Back) << "played backward to a frame, the scene is that frame's";
}

TEST_F(ViewerTimeTest, KeysAreWhereTheSelectedPathReachesItsPoints) {
  Select(kCube);
  const std::vector<int64_t> Keys = Window->Bar->Ruler->Keys();
  // Found the long way: every frame stepped, and where the cube's path takes a new point.
  std::vector<int64_t> Expected = {0};
  // The point the path is at before the first step. Frame 0 is already in the list, so only later
  // changes are added.
  int32_t Current = State(Object(kCube))->Current;
  const int64_t Length = Window->Bar->Ruler->Length();
  for (int64_t F = 1; F <= Length; ++F) {
    Forward(1);
    const int32_t Now = State(Object(kCube))->Current;
    if (Now != Current) Expected.push_back(F);
    Current = Now;
  }
  EXPECT_EQ(Keys, Expected);
  // Three keys are needed because the jumps below read the second and third entries.
  ASSERT_GE(Keys.size(), 3u);
  Scrub(0);
  QTest::keyClick(Window->ObjectList, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_EQ(Window->Timeline().Frame(), Keys[1]);
  QTest::mouseClick(Window->Bar->NextKeyBtn, Qt::LeftButton);
  EXPECT_EQ(Window->Timeline().Frame(), Keys[2]);
  QTest::keyClick(Window->ObjectList, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(Window->Timeline().Frame(), Keys[1]);
  Select(-1);
  EXPECT_TRUE(Window->Bar->Ruler->Keys().empty()) << "no object, no keys";
}

TEST_F(ViewerTimeTest, TheSelectedPathsFramesAreMarkedAlongItsRoute) {
  auto Marks = [](const QImage& Image) {
    int N = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
      for (int X = 0; X < Image.width(); ++X) {
        const QRgb C = Image.pixel(X, Y);
        // A green-blue of its own: blue above 180 keeps out the route's yellow, which has blue
        // below 120, and red below 130 keeps out white.
        if (qRed(C) < 130 && qGreen(C) > 220 && qBlue(C) > 180 && qBlue(C) < 240) ++N;
      }
    return N;
  };
  EXPECT_EQ(Marks(Window->SceneView->grabFramebuffer()), 0);
  Select(kCube);
  double Seconds = 0;
  for (const TMarker& M : PathPoints(Object(kCube)->Mover.get())) Seconds += M.Time;
  // One more than the frames, as both ends count: a loop of 100 frames has 101 places.
  EXPECT_EQ(Window->SceneView->Spacing().size(),
            static_cast<std::size_t>(std::llround(Seconds * 25)) + 1)
      << "a mark a frame, round the loop";
  EXPECT_GT(Marks(Window->SceneView->grabFramebuffer()), 20);
}

TEST_F(ViewerTimeTest, AClickInTheViewSelectsWhatIsDrawnThere) {
  // The cube's middle, where its origin is shown; the lamp, where its place is; empty sky.
  QPointF Cube, Lamp;
  TVector3D LampAt = Object(kLamp)->Position;
  Object(kLamp)->WorldOrigin(LampAt);
  ASSERT_TRUE(Window->SceneView->ToWidget(Object(kCube)->Position, Cube));
  ASSERT_TRUE(Window->SceneView->ToWidget(LampAt, Lamp));
  struct Case {
    const char* What;
    QPointF At;
    int32_t Slot;
  };
  // The order has a purpose: the lamp is selected when the empty spot is clicked, so -1 there
  // shows that the selection was taken away and not merely absent.
  const Case Cases[] = {
      {"the cube", Cube, kCube}, {"the lamp", Lamp, kLamp}, {"nothing", QPointF(5, 5), -1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    QTest::mouseClick(Window->SceneView, Qt::LeftButton, {}, C.At.toPoint());
    EXPECT_EQ(Window->SelectedSlot(), C.Slot);
    const auto Items = Window->ObjectList->selectedItems();
    // The items carry their slot as user data, so the list is checked by slot and not by row. No
    // selected item is read as -1, the same value the window uses.
    EXPECT_EQ(Items.isEmpty() ? -1 : Items.front()->data(Qt::UserRole).toInt(), C.Slot)
        << "the list follows";
  }
  // A drag turns the view and picks nothing.
  Select(kCube);
  // Starts at the spot where a plain click has just cleared the selection, so the cube staying
  // selected shows that the release after a move is not taken for a click.
  QTest::mousePress(Window->SceneView, Qt::LeftButton, {}, QPoint(5, 5));
  QMouseEvent Move(QEvent::MouseMove, QPointF(60, 5),
                   Window->SceneView->mapToGlobal(QPointF(60, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(Window->SceneView, &Move);
  QTest::mouseRelease(Window->SceneView, Qt::LeftButton, {}, QPoint(60, 5));
  EXPECT_EQ(Window->SelectedSlot(), kCube);
}

TEST_F(ViewerTimeTest, NarrowedTheWindowKeepsEveryControlWhole) {
  // Smaller than the window can be. Qt holds the size at the minimum, and that narrowest layout is
  // the one examined.
  Window->resize(300, 200);
  QTest::qWait(50);
  EXPECT_GE(Window->width(), Window->minimumWidth());
  std::vector<QWidget*> Controls;
  // Direct children only: the parts inside a spin box lie within it and would be reported as
  // overlapping their own parent.
  for (QWidget* W : Window->Bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (W->isVisible()) Controls.push_back(W);
  // Keeps the loop from passing on an empty or nearly empty bar, for example if its controls were
  // moved into another container.
  ASSERT_GT(Controls.size(), 15u);
  for (QWidget* W : Controls) {
    SCOPED_TRACE(W->objectName().toStdString() + " " + W->metaObject()->className());
    // What it shows fits: a button's or a label's text, a field's whole width.
    if (auto* B = qobject_cast<QPushButton*>(W))
      EXPECT_GE(W->width(), W->fontMetrics().horizontalAdvance(B->text()) +
                                B->iconSize().width() * !B->icon().isNull());
    else if (auto* L = qobject_cast<QLabel*>(W))
      EXPECT_GE(W->width(), W->fontMetrics().horizontalAdvance(L->text()));
    else
      EXPECT_GE(W->width(), W->minimumSizeHint().width());
    EXPECT_TRUE(Window->Bar->rect().contains(W->geometry())) << "inside the bar";
    for (QWidget* Other : Controls) {
      if (Other == W) continue;
      EXPECT_FALSE(W->geometry().intersects(Other->geometry()))
          << "overlaps " << Other->objectName().toStdString();
    }
  }
  EXPECT_GE(Window->SceneView->width(), 320);
}

TEST_F(ViewerTimeTest, PreparingAheadShowsTheSameAndScrubsAsSteppingDoes) {
  auto Bytes = [](const TDocument& D) {
    // The type's name is written in full because the lambda being defined is itself called Bytes
    // and hides it.
    std::vector<kestrel::test::Bytes> B;
    for (int32_t I = 0; I < D.View.Objects->Count; ++I) B.push_back(SavedBytes(ObjectAt(D, I)));
    return B;
  };
  TDocument Doc = DemoDocument();
  TTimeline Timeline;
  // Ties the timeline to Doc, which must outlive its use: seeking changes the objects of Doc in
  // place, and the bytes are read from there.
  Timeline.Reset(Doc);
  Timeline.Seek(30);
  const auto Shown = Bytes(Doc);
  int Steps = 0;
  while (Timeline.PrepareAhead(2000, TTimeline::kCheckpointEvery)) ++Steps;
  EXPECT_EQ(Steps, 8) << "a checkpoint each, up to 2000";
  EXPECT_EQ(Timeline.Prepared(), 2000);
  EXPECT_EQ(Timeline.Frame(), 30);
  EXPECT_EQ(Bytes(Doc), Shown) << "the frame shown, as it was";
  // Just before the last prepared frame, so it can be reached from a checkpoint far from the frame
  // 30 shown until now.
  Timeline.Seek(1999);
  TDocument Stepped = DemoDocument();
  TTimeline Plain;
  Plain.Reset(Stepped);
  // The reference has had nothing prepared or sought. It makes 1999 single steps, which by
  // definition is what frame 1999 is.
  for (int I = 0; I < 1999; ++I) Plain.Forward();
  EXPECT_EQ(Bytes(Doc), Bytes(Stepped)) << "reached from a prepared checkpoint, the same scene";
}

TEST_F(ViewerTimeTest, DraggingAPointIsUndoneToThePathsBytes) {
  Select(kCube);
  // Away from frame 0, so that the edit and its undo must keep the frame shown as well as the
  // path, which is already under way.
  Forward(10);
  const Bytes Before = SavedBytes(Object(kCube)->Mover.get());
  const TMoment Then = Moment();
  const std::vector<TMarker> Points = PathPoints(Object(kCube)->Mover.get());
  TSceneWidget* View = Window->SceneView;
  QPointF At;
  ASSERT_TRUE(View->ToWidget(Points[2].Position, At));
  const QPoint From = At.toPoint(), To = From + QPoint(40, 25);
  QTest::mousePress(View, Qt::LeftButton, {}, From);
  QTest::mouseMove(View, To);
  QTest::mouseRelease(View, Qt::LeftButton, {}, To);

  const std::vector<TMarker> Dragged = PathPoints(Object(kCube)->Mover.get());
  ASSERT_EQ(Dragged.size(), Points.size());
  QPointF Now;
  ASSERT_TRUE(View->ToWidget(Dragged[2].Position, Now));
  // Within a pixel, not exact, since the press was rounded to a whole pixel and the point is
  // projected back from the scene.
  EXPECT_NEAR(Now.x(), To.x(), 1.0) << "the point went where the mouse did";
  EXPECT_NEAR(Now.y(), To.y(), 1.0);
  const TView V = View->CurrentView();
  // Distance from the eye along the look, the dot product of the offset and Forward. A drag on the
  // screen has only two directions, so this third one must stay fixed.
  auto Depth = [&](TVector3D P) {
    return (P.X - V.Eye.X) * V.Forward.X + (P.Y - V.Eye.Y) * V.Forward.Y +
           (P.Z - V.Eye.Z) * V.Forward.Z;
  };
  EXPECT_NEAR(Depth(Dragged[2].Position), Depth(Points[2].Position), 1e-3) << "in the view plane";
  // The points other than the dragged one, compared byte for byte, so their times and names must
  // be untouched too.
  for (const std::size_t I : {std::size_t{0}, std::size_t{1}, std::size_t{3}})
    EXPECT_EQ(std::memcmp(&Dragged[I], &Points[I], sizeof(TMarker)), 0) << "point " << I;
  EXPECT_EQ(View->Route()[2].X, Dragged[2].Position.X) << "the route drawn is the new one";
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_EQ(Window->Timeline().Frame(), 10) << "the frame shown stays";
  EXPECT_TRUE(Window->UndoItem->text().contains(
      QString::fromUtf8("перемещение точки «Вправо» объекта «Куб»")))
      << Window->UndoItem->text().toStdString();

  QTest::keyClick(Window->ObjectList, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(SavedBytes(Object(kCube)->Mover.get()), Before);
  EXPECT_TRUE(Moment() == Then);
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_EQ(View->Route()[2].X, Points[2].Position.X);

  QTest::keyClick(Window->ObjectList, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(std::memcmp(&PathPoints(Object(kCube)->Mover.get())[2], &Dragged[2], sizeof(TMarker)),
            0);
  EXPECT_TRUE(Window->isWindowModified());

  // Undone further on, the timeline stays where it is, and back at frame 10 the bytes are
  // those from before the drag.
  Forward(5);
  // Undone at frame 15, five frames after the edit. The frame must stay, so the path's state there
  // has to be worked out anew and not just copied from the moment of the drag.
  Window->UndoItem->trigger();
  EXPECT_EQ(Window->Timeline().Frame(), 15);
  Scrub(10);
  EXPECT_EQ(SavedBytes(Object(kCube)->Mover.get()), Before);
  Window->RedoItem->trigger();

  // Esc during a drag puts the point back; nothing changes.
  const int Done = Window->UndoStack()->count();
  // Kept to show that a press on a point takes the drag for itself and the view does not turn
  // along with it.
  const float Yaw = View->Orbit().Yaw;
  QTest::mousePress(View, Qt::LeftButton, {}, To);  // where point 2 is now
  QTest::mouseMove(View, To + QPoint(30, -20));
  EXPECT_NE(View->Route()[2].X, Dragged[2].Position.X) << "the point follows the mouse";
  // Comes before the release, so the drag is dropped while the button is still down. The release
  // that follows must then not commit it, which the unchanged undo count shows.
  QTest::keyClick(View, Qt::Key_Escape);
  QTest::mouseRelease(View, Qt::LeftButton, {}, To + QPoint(30, -20));
  EXPECT_EQ(View->Orbit().Yaw, Yaw) << "a point was dragged, not the view";
  EXPECT_EQ(Window->UndoStack()->count(), Done);
  EXPECT_EQ(View->Route()[2].X, Dragged[2].Position.X);
  EXPECT_EQ(std::memcmp(&PathPoints(Object(kCube)->Mover.get())[2], &Dragged[2], sizeof(TMarker)),
            0);

  // A press away from every point turns the view and changes no path.
  const Bytes Redone = SavedBytes(Object(kCube)->Mover.get());
  QTest::mousePress(View, Qt::LeftButton, {}, QPoint(5, 5));
  // A move of 40 pixels, 16 degrees of yaw. The press at the corner is away from the route's
  // points, so the view takes the drag.
  QTest::mouseMove(View, QPoint(45, 5));
  QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(45, 5));
  EXPECT_EQ(SavedBytes(Object(kCube)->Mover.get()), Redone);
  EXPECT_NE(View->Orbit().Yaw, 0);
}

TEST_F(ViewerTimeTest, RouteDialogChangesAreUndoneAndTheCleanStateIsTheSavedOne) {
  Select(kCube);
  const Bytes Before = SavedBytes(Object(kCube)->Mover.get());
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    Click(Ops, "AddBtn");
    Click(Ops, "OkBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  ASSERT_EQ(PathPoints(Object(kCube)->Mover.get()).size(), 5u);
  EXPECT_TRUE(Window->UndoItem->text().contains(QString::fromUtf8("маршрут «Куб»")));

  // Undo must restore more than the number of points: the saved bytes include the path's place in
  // its loop. Being back at the scene as loaded also clears the mark of unsaved changes.
  Window->UndoItem->trigger();
  EXPECT_EQ(SavedBytes(Object(kCube)->Mover.get()), Before);
  EXPECT_EQ(Window->SceneView->Route().size(), 4u);
  EXPECT_FALSE(Window->isWindowModified());
  Window->RedoItem->trigger();
  EXPECT_EQ(PathPoints(Object(kCube)->Mover.get()).size(), 5u);
  EXPECT_TRUE(Window->isWindowModified());

  // Saved with five points: that is clean now, and undoing to four is a change again.
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString((Dir / "five.k3d").string())));
  EXPECT_FALSE(Window->isWindowModified());
  // The clean state now lies one step ahead on the undo stack, so going back counts as a change
  // and going forward again takes the mark away.
  Window->UndoItem->trigger();
  EXPECT_TRUE(Window->isWindowModified());
  Window->RedoItem->trigger();
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_TRUE(Window->windowTitle().startsWith("five.k3d"));
}

TEST_F(ViewerTimeTest, GridAxesLabelsAndTheChosenPointAreDrawn) {
  const TOverlay Plain = Overlay(Window->SceneView->grabFramebuffer());
  EXPECT_GT(Plain.Grid, 500) << "the ground grid";
  EXPECT_GT(Plain.AxisX, 20) << "the triad's X";
  EXPECT_EQ(Plain.Label, 0) << "no route, no labels";
  Window->GridItem->setChecked(false);
  Window->AxesItem->setChecked(false);
  const TOverlay Bare = Overlay(Window->SceneView->grabFramebuffer());
  // A tenth and not zero, which leaves room for pixels of other things that happen to fall in the
  // same narrow range of grey.
  EXPECT_LT(Bare.Grid, Plain.Grid / 10);
  EXPECT_EQ(Bare.AxisX, 0);
  QTest::keyClick(Window->ObjectList, Qt::Key_G);
  EXPECT_TRUE(Window->GridItem->isChecked()) << "G turns the grid back on";

  Select(kCube);
  const TOverlay Labelled = Overlay(Window->SceneView->grabFramebuffer());
  EXPECT_GT(Labelled.Label, 40) << "the names of the cube's points";
  EXPECT_EQ(Labelled.Ring, 0);
  ASSERT_EQ(Window->SceneView->RouteShown().Labels.size(), 4u);
  EXPECT_EQ(Window->SceneView->RouteShown().Labels[1], QString::fromUtf8("Вверх"));
  EXPECT_EQ(Window->SceneView->RouteShown().Current, 0) << "from point 0...";
  EXPECT_EQ(Window->SceneView->RouteShown().Next, 1) << "...to point 1";
  Window->LabelsItem->setChecked(false);
  EXPECT_EQ(Overlay(Window->SceneView->grabFramebuffer()).Label, 0);
  Window->LabelsItem->setChecked(true);

  // The point chosen in the route dialog is ringed while the dialog is open.
  int Ringed = -1;
  TOverlay WithRing;
  ModalScript Script;
  Script.Then("OpsForm", [&](QWidget* Ops) {
    EXPECT_EQ(Window->SceneView->Highlight(), 0) << "entry 0 is selected as the dialog opens";
    Child<QListWidget>(Ops, "MarkerList")->setCurrentRow(2);
    Ringed = Window->SceneView->Highlight();
    // Grabbed inside the step, as the ring is gone once the dialog closes. The picture is only
    // counted here and judged afterwards.
    WithRing = Overlay(Window->SceneView->grabFramebuffer());
    Click(Ops, "CancelBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  EXPECT_EQ(Ringed, 2);
  EXPECT_GT(WithRing.Ring, 30);
  EXPECT_EQ(Window->SceneView->Highlight(), -1) << "the dialog gone, no ring";
  EXPECT_EQ(Overlay(Window->SceneView->grabFramebuffer()).Ring, 0);
}

TEST_F(ViewerTimeTest, FramingShowsAllOrTheSelectedObject) {
  Select(kCube);
  QTest::keyClick(Window->ObjectList, Qt::Key_F);
  const TView Near = Window->SceneView->CurrentView();
  // The cube's route lies about (-2.5, 0, 0) to (0, 1.5, -1): the view now looks at its middle.
  const TVector3D Middle = {-1.25f, 0.75f, -0.5f};
  const TVector3D To = {Middle.X - Near.Eye.X, Middle.Y - Near.Eye.Y, Middle.Z - Near.Eye.Z};
  const float L = std::sqrt(To.X * To.X + To.Y * To.Y + To.Z * To.Z);
  // The cosine of the angle between the look and the direction to the middle. Above 0.95 is within
  // about 18 degrees, which allows for framing that does not centre on this exact point.
  EXPECT_GT((To.X * Near.Forward.X + To.Y * Near.Forward.Y + To.Z * Near.Forward.Z) / L, 0.95f);
  QTest::keyClick(Window->ObjectList, Qt::Key_A);
  EXPECT_GT(Window->SceneView->Orbit().Zoom, 0) << "everything in view";
  for (const int32_t Slot : {kCube, kLamp}) {
    QPointF At;
    // Being in view takes both: the place can be projected at all, and the pixel it gives lies
    // inside the widget.
    ASSERT_TRUE(Window->SceneView->ToWidget(Object(Slot)->Position, At));
    EXPECT_TRUE(Window->SceneView->rect().contains(At.toPoint())) << "slot " << Slot;
  }
  QTest::keyClick(Window->ObjectList, Qt::Key_C);
  EXPECT_EQ(Window->SceneView->Orbit().Zoom, 1) << "C: the camera's own view";
  EXPECT_EQ(Window->SceneView->Orbit().Shift.X, 0);
  EXPECT_EQ(Window->SceneView->CurrentView().Eye.Z, ViewOf(*Window->Document().View.Camera).Eye.Z);
}

TEST_F(ViewerTimeTest, SaveAsAsksAboutTheNameReallyWrittenInRussian) {
  const fs::path Kept = Dir / "keepme.k3d";
  // Three bytes that are no scene, so any write to the file would show in the comparison.
  const Bytes Old = {1, 2, 3};
  WriteBytes(Kept, Old);
  // Typed without the extension. A question about this name would find no such file, so the window
  // has to ask about the name with the extension added.
  const QString Typed = QString::fromStdString((Dir / "keepme").string());
  QStringList English;
  // Collects the Latin words of the buttons and labels that are visible, then types the name and
  // accepts. Used in both rounds, so the words gathered first are checked before the second one
  // adds to them.
  auto Choose = [&](QWidget* D) {
    auto* Dialog = static_cast<QFileDialog*>(D);
    for (const QPushButton* B : Dialog->findChildren<QPushButton*>())
      if (B->isVisible()) English << LatinWords(B->text());
    for (const QLabel* L : Dialog->findChildren<QLabel*>())
      if (L->isVisible()) English << LatinWords(L->text());
    Dialog->selectFile(Typed);
    // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(Dialog)->accept();
  };
  ModalScript Keep;
  Keep.Then("QFileDialog", Choose).Then("ReplaceQuestion", [](QWidget* Q) {
    auto* M = static_cast<QMessageBox*>(Q);
    EXPECT_TRUE(M->text().contains("keepme.k3d")) << M->text().toStdString();
    M->button(QMessageBox::Cancel)->click();
  });
  Keep.Start();
  EXPECT_FALSE(Window->SaveAsItemClick());
  ASSERT_TRUE(Keep.Done());
  EXPECT_EQ(ReadBytes(Kept), Old) << "kept";
  EXPECT_TRUE(English.isEmpty()) << "Qt's own texts: " << English.join(' ').toStdString();

  ModalScript Replace;
  Replace.Then("QFileDialog", Choose).Then("ReplaceQuestion", [](QWidget* Q) {
    EXPECT_EQ(static_cast<QMessageBox*>(Q)->button(QMessageBox::Yes)->text(),
              QString::fromUtf8("Заменить"));
    static_cast<QMessageBox*>(Q)->button(QMessageBox::Yes)->click();
  });
  Replace.Start();
  EXPECT_TRUE(Window->SaveAsItemClick());
  ASSERT_TRUE(Replace.Done());
  EXPECT_EQ(LoadDocument(Kept.string()).View.Objects->Count, 2) << "replaced by the scene";
  EXPECT_FALSE(fs::exists(Dir / "keepme")) << "the name typed, never written";
}

TEST_F(ViewerTest, MenusAndTheAboutBox) {
  QStringList Menus;
  // Menu titles can carry an ampersand that marks the access key. It is taken out so that the
  // plain words are compared.
  for (const QAction* A : Window->menuBar()->actions()) Menus << A->text().remove('&');
  EXPECT_EQ(Menus, (QStringList{QString::fromUtf8("Файл"), QString::fromUtf8("Правка"),
                                QString::fromUtf8("Вид"), QString::fromUtf8("Справка")}));
  EXPECT_EQ(Window->UndoItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(Window->RedoItem->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  EXPECT_EQ(Window->FitAllItem->shortcut(), QKeySequence(Qt::Key_A)) << "shown in the menu";
  EXPECT_EQ(Window->FrameSelectedItem->shortcut(), QKeySequence(Qt::Key_F));
  // The one-key shortcuts leave typing alone: "." in the speed is a decimal point.
  Window->SpeedE->setFocus();
  Window->SpeedE->selectAll();
  // Sent one key at a time, so the dot has to arrive in the field. The same key on the object list
  // would step the timeline, which must still be at frame 0 below.
  QTest::keyClicks(Window->SpeedE, QStringLiteral("2.5"));
  QTest::keyClick(Window->SpeedE, Qt::Key_Return);
  EXPECT_EQ(Window->SpeedE->value(), 2.5);
  EXPECT_EQ(Window->Timeline().Frame(), 0) << "no frame stepped";
  ModalScript Script;
  Script.Then("AboutBox", [](QWidget* Box) {
    const QString Text = static_cast<QMessageBox*>(Box)->text();
    EXPECT_TRUE(Text.contains(QStringLiteral(KESTREL_VERSION_TEXT))) << Text.toStdString();
    EXPECT_TRUE(Text.contains("Ctrl+Shift+Z")) << Text.toStdString();
    static_cast<QMessageBox*>(Box)->button(QMessageBox::Ok)->click();
  });
  Script.Start();
  Window->AboutItem->trigger();
  EXPECT_TRUE(Script.Done());
}

// The command line: what fails before any window, as the program itself.
struct CommandCase {
  const char* What;
  // The whole command line after the program's name, the command itself included.
  std::vector<std::string> Args;
  std::vector<std::string> Drop;  // environment variables taken away
  // The program's exit code. The cases expect 1 when the command cannot do its work and 2 when the
  // command line itself is wrong, as with two files.
  int Code;
  std::string Says;
  // The default lets a case leave this out, as most do not change a variable.
  std::vector<std::string> Set = {};  // NAME=VALUE given instead
};

TEST_F(ViewerTest, TheViewCommandFailsBeforeAnyWindow) {
  const fs::path Empty = Dir / "empty.k3d";
  WriteBytes(Empty, {});
  const CommandCase Cases[] = {
      {"a missing file",
       {"view", (Dir / "missing.k3d").string()},
       {},
       1,
       "missing.k3d: cannot open"},
      {"an empty file", {"view", Empty.string()}, {}, 1, "empty.k3d: the file is empty"},
      {"no display",
       {"view"},
       {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
       1,
       "no display to show a window on"},
      // Qt would abort on a display it cannot open; no server ever takes display 9999.
      {"an unreachable X server",
       {"view"},
       {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
       1,
       "cannot open the display to show a window on (DISPLAY=:9999)",
       {"DISPLAY=:9999"}},
      {"two files", {"view", "a.k3d", "b.k3d"}, {}, 2, "b.k3d"},
  };
  for (const CommandCase& C : Cases) {
    // Runs the program as a separate process, so the missing or unreachable display affects only
    // it and not the application of these tests.
    const Outcome R = Host(C.Args, Dir, C.Drop, C.Set);
    EXPECT_EQ(R.Code, C.Code) << C.What << ": " << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Says)) << C.What << ": " << R.Err;
  }
}

// The orbit, without a window: turns about the point the camera looks at.
struct OrbitCase {
  const char* What;
  TOrbit Orbit;
  TVector3D Eye;  // expected, for the demo's camera at (0, 2.5, 10) looking at the origin
};

// The expected eyes follow from the camera at height 2.5 and 10 away. Yaw turns it about the
// vertical, so 90 degrees takes (0, 2.5, 10) to (10, 2.5, 0), and zoom 2 doubles the offset to (0,
// 5, 20).
TEST(ViewerOrbit, TurnsAboutThePointLookedAt) {
  TCamera Camera;
  Camera.Position = {0, 2.5f, 10};
  Camera.Aux = {0, 0, 0};
  // The full distance to the point looked at, about 10.31. Pitch moves the eye over a sphere of
  // this radius, so at 89 degrees it is about 10.31 high and only 0.18 away on the ground.
  const float R = std::sqrt(2.5f * 2.5f + 100);
  const float Flat = 10;  // the distance seen from above
  const OrbitCase Cases[] = {
      {"none", {}, {0, 2.5f, 10}},
      {"a quarter round to the right", {90, 0, 1}, {Flat, 2.5f, 0}},
      {"half round", {180, 0, 1}, {0, 2.5f, -Flat}},
      {"twice as far", {0, 0, 2}, {0, 5, 20}},
      {"from above, stopped at 89 degrees",
       {0, 120, 1},
       {0, R * std::sin(89 * 3.14159265f / 180), R * std::cos(89 * 3.14159265f / 180)}},
  };
  for (const OrbitCase& C : Cases) {
    const TView V = OrbitView(Camera, C.Orbit);
    EXPECT_NEAR(V.Eye.X, C.Eye.X, 1e-3) << C.What;
    EXPECT_NEAR(V.Eye.Y, C.Eye.Y, 1e-3) << C.What;
    EXPECT_NEAR(V.Eye.Z, C.Eye.Z, 1e-3) << C.What;
    // Always looking at the origin, with up perpendicular to the look.
    const float Along = -(V.Forward.X * V.Eye.X + V.Forward.Y * V.Eye.Y + V.Forward.Z * V.Eye.Z);
    // The distance from the eye to the origin. The length along Forward can equal it only if
    // Forward has length one and points straight at the origin, so one comparison checks both.
    const float Dist = std::sqrt(V.Eye.X * V.Eye.X + V.Eye.Y * V.Eye.Y + V.Eye.Z * V.Eye.Z);
    EXPECT_NEAR(Along, Dist, 1e-3) << C.What;
    EXPECT_NEAR(V.Forward.X * V.Up.X + V.Forward.Y * V.Up.Y + V.Forward.Z * V.Up.Z, 0, 1e-5)
        << C.What;
  }
  EXPECT_FLOAT_EQ(OrbitView(Camera, {0, 0, 3}).Far, 3 * TCamera().Far) << "zoomed out, sees as far";
  // A drag far past the top comes back as soon as it turns: the pitch stops where the view does.
  const float Top = Reachable(Camera, {0, 500, 1}).Pitch;
  // The camera already looks down from atan(2.5 / 10), about 14.04 degrees, so only some 74.96
  // more are left before 89. A pitch kept at 500 would need a long drag back before the view moved
  // again.
  EXPECT_NEAR(Top, 89 - std::atan2(2.5, 10) * 180 / 3.14159265, 1e-3);
}

}  // namespace
