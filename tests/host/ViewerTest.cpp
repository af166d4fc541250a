// The viewer window in this process, on a real X server (with-xvfb.sh): what it draws, what its
// controls and keys do, the plug-in's route dialog opened from it, and its files.
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <vector>

#include "Document.h"
#include "GuiHost.h"
#include "QtDriver.h"
#include "Route.h"
#include "SceneGl.h"
#include "SceneWidget.h"
#include "ViewerWindow.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiHostEnvironment);

// Slots of the demo scene.
constexpr int32_t kCube = 0;
constexpr int32_t kLamp = 1;

// Pixels of a frame by what drew them: the cube's orange (lit, red well above green, green
// above blue), the route's yellow (bright red and green, little blue) and the white of the
// lamp's marks and of a selected shape's edges. The background is dark grey-blue.
struct TPixels {
  int Cube = 0;
  int Route = 0;
  int White = 0;
};

TPixels Count(const QImage& Image) {
  TPixels P;
  for (int Y = 0; Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      const QRgb C = Image.pixel(X, Y);
      const int R = qRed(C), G = qGreen(C), B = qBlue(C);
      if (R > 60 && R * 10 > G * 14 && G >= B) ++P.Cube;
      if (R > 200 && G > 170 && B < 120 && R >= G) ++P.Route;
      if (R > 200 && G > 200 && B > 200) ++P.White;
    }
  }
  return P;
}

class ViewerTest : public GuiHostTest {
 protected:
  void SetUp() override {
    GuiHostTest::SetUp();
    Window = std::make_unique<TViewerWindow>(Plugin(), DemoDocument(*Plugin().PathRec));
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    GuiHostTest::TearDown();
  }

  TSceneObj* Object(int32_t Slot) const { return ObjectAt(Window->Document(), Slot); }
  TPixels Frame() const { return Count(Window->SceneView->grabFramebuffer()); }
  void Select(int32_t Row) { Window->ObjectList->setCurrentRow(Row); }
  QString Row(int I) const { return Window->ObjectList->item(I)->text(); }

  std::unique_ptr<TViewerWindow> Window;
};

TEST_F(ViewerTest, ListsTheObjectsByTheirDecodedNames) {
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
  EXPECT_EQ(Count(Image.copy(Image.width() / 2, 0, Image.width() / 2, Image.height())).Cube, 0)
      << "the cube is left of the middle";
}

TEST_F(ViewerTest, TheSelectedObjectDrawsInLinesWithItsRoute) {
  const TPixels Filled = Frame();
  Select(kCube);
  EXPECT_EQ(Window->SelectedSlot(), kCube);
  EXPECT_TRUE(Object(kCube)->TestFlag(FlagSelected));
  EXPECT_FALSE(Object(kLamp)->TestFlag(FlagSelected));
  EXPECT_TRUE(Window->RouteBtn->isEnabled());
  ASSERT_EQ(Window->SceneView->Route().size(), 4u) << "the cube's four control points";
  EXPECT_EQ(Window->SceneView->Route()[1].Y, 1.5f) << "point \"Вверх\" at (0, 1.5, -1)";
  const TPixels Lines = Frame();
  EXPECT_EQ(Lines.Cube, 0) << "no face is filled";
  EXPECT_GT(Lines.White, Filled.White + 300) << "the cube's 12 edges, in white";
  EXPECT_GT(Lines.Route, 200) << "the route's yellow line";

  Select(kLamp);
  EXPECT_FALSE(Object(kCube)->TestFlag(FlagSelected)) << "selecting another clears the first";
  EXPECT_TRUE(Object(kLamp)->TestFlag(FlagSelected));
  EXPECT_EQ(Window->SceneView->Route().size(), 3u);
  EXPECT_GT(Frame().Cube * 10, Filled.Cube * 9) << "the cube is filled again";
}

TEST_F(ViewerTest, ConfirmedRouteIsPlayedSavedAndReopened) {
  Select(kCube);
  const std::vector<TMarker> Before = RoutePoints(Object(kCube)->Mover.get());
  ASSERT_EQ(Before.size(), 4u);
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    Click(Ops, "AddBtn");  // entry 0 is selected: a copy of point 0 after it
    Click(Ops, "OkBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());

  const std::vector<TMarker> After = RoutePoints(Object(kCube)->Mover.get());
  ASSERT_EQ(After.size(), 5u);
  EXPECT_EQ(std::memcmp(&After[1].Position, &Before[0].Position, sizeof(TVector3D)), 0);
  EXPECT_EQ(After[1].NameLength, 0) << "the copy has no name";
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
  const std::vector<TMarker> Reopened = RoutePoints(Object(kCube)->Mover.get());
  ASSERT_EQ(Reopened.size(), 5u);
  EXPECT_EQ(std::memcmp(Reopened.data(), After.data(), After.size() * sizeof(TMarker)), 0);
  EXPECT_FALSE(Object(kCube)->TestFlag(FlagSelected));
  const TDocument Loaded = LoadDocument(File.string());
  EXPECT_FALSE(ObjectAt(Loaded, kCube)->TestFlag(FlagSelected)) << "the file holds no selection";
}

TEST_F(ViewerTest, PlaybackFollowsTheNewPath) {
  Select(kCube);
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
  QTest::qWait(300);
  Window->SetPlaying(false);
  EXPECT_LT(Object(kCube)->Position.X, 7.0f);
  EXPECT_GT(Object(kCube)->Position.X, 0.0f) << "one travel time is 1 s; a fraction went by";
}

TEST_F(ViewerTest, CancelledRouteChangesNothing) {
  Select(kCube);
  const Bytes Before = StoredForm(Object(kCube)->Mover.get());
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) {
    Click(Ops, "AddBtn");
    Click(Ops, "DelBtn");
    Click(Ops, "CancelBtn");
  });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  EXPECT_EQ(StoredForm(Object(kCube)->Mover.get()), Before);
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_EQ(Window->SceneView->Route().size(), 4u);
}

TEST_F(ViewerTest, AnObjectWithoutAPathGetsOne) {
  Object(kLamp)->Mover.reset();
  Select(kLamp);
  EXPECT_TRUE(Window->SceneView->Route().empty());
  ModalScript Script;
  Script.Then("OpsForm", [](QWidget* Ops) { Click(Ops, "OkBtn"); });
  Script.Start();
  QTest::mouseClick(Window->RouteBtn, Qt::LeftButton);
  ASSERT_TRUE(Script.Done());
  EXPECT_EQ(RoutePoints(Object(kLamp)->Mover.get()).size(), 2u) << "two default points";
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
  QTest::keyClick(Window->ObjectList, Qt::Key_Return);
  EXPECT_TRUE(Script.Done());
}

TEST_F(ViewerTest, SpacePlaysAndPausesAtTheSpeedChosen) {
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
  QTest::mouseClick(Window->PlayBtn, Qt::LeftButton);
  EXPECT_TRUE(Window->Playing());
  QTest::qWait(200);
  EXPECT_EQ(Object(kCube)->Position.X, Moved);
}

TEST_F(ViewerTest, DragTurnsWheelZoomsDoubleClickResets) {
  TSceneWidget* View = Window->SceneView;
  const TView Camera = View->CurrentView();
  const QImage Still = View->grabFramebuffer();
  QTest::mousePress(View, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::mouseMove(View, QPoint(250, 200));
  QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(250, 200));
  EXPECT_FLOAT_EQ(View->Orbit().Yaw, -20) << "0.4 degrees per pixel";
  EXPECT_NE(View->CurrentView().Eye.X, Camera.Eye.X);
  EXPECT_NE(View->grabFramebuffer(), Still);

  QWheelEvent Wheel(QPointF(200, 200), View->mapToGlobal(QPointF(200, 200)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(View, &Wheel);
  EXPECT_FLOAT_EQ(View->Orbit().Zoom, 0.9f) << "one notch closer";

  QTest::mouseDClick(View, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(View->Orbit().Yaw, 0);
  EXPECT_EQ(View->Orbit().Zoom, 1);
  EXPECT_EQ(View->CurrentView().Eye.X, Camera.Eye.X);
}

TEST_F(ViewerTest, AsksBeforeUnsavedChangesAreLost) {
  Window->setWindowModified(true);
  ModalScript Keep;
  Keep.Then("SaveQuestion",
            [](QWidget* Q) { static_cast<QMessageBox*>(Q)->button(QMessageBox::Cancel)->click(); });
  Keep.Start();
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
  if (!Allowed.isEmpty()) Text.remove(Allowed);
  QStringList Words;
  for (const QRegularExpressionMatch& M :
       QRegularExpression(QStringLiteral("[A-Za-z]{3,}")).globalMatch(Text))
    Words << M.captured();
  return Words;
}

TEST_F(ViewerTest, ADamagedFileIsOneBoxNamingItAndTheSceneStays) {
  const fs::path Good = Dir / "good.k3d";
  ASSERT_TRUE(Window->SaveFile(QString::fromStdString(Good.string())));
  const Bytes Whole = ReadBytes(Good);
  // Cut in the middle, and cut inside the cube's path, where the plug-in reads the list itself.
  const std::string Text(Whole.begin(), Whole.end());
  const std::size_t InPath = Text.find("TPath");
  ASSERT_NE(InPath, std::string::npos);
  const std::size_t Cuts[] = {Whole.size() / 2, InPath + 5 + 40};
  const std::string Shown = Window->Document().Path;
  for (const std::size_t Cut : Cuts) {
    const fs::path Damaged = Dir / ("damaged-" + std::to_string(Cut) + ".k3d");
    WriteBytes(Damaged, Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut)));
    const QString Name = QString::fromStdString(Damaged.string());
    int Boxes = 0;
    ModalScript Script;
    Script.Then("ErrorBox", [&](QWidget* Box) {
      ++Boxes;
      auto* M = static_cast<QMessageBox*>(Box);
      EXPECT_EQ(M->windowTitle(), QString::fromUtf8("Ошибка"));
      EXPECT_EQ(M->icon(), QMessageBox::Critical);
      EXPECT_TRUE(M->text().contains(Name)) << M->text().toStdString();
      EXPECT_TRUE(M->text().contains(QString::fromUtf8("повреждён"))) << M->text().toStdString();
      const QStringList Command = {QStringLiteral("kestrel"), QStringLiteral("host"),
                                   QStringLiteral("dump")};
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
    EXPECT_EQ(Window->ObjectList->count(), 2);
  }
}

TEST_F(ViewerTest, TheHostsReportsShowInErrorBoxes) {
  ModalScript Script;
  Script.Then("ErrorBox", [](QWidget* Box) {
    EXPECT_EQ(static_cast<QMessageBox*>(Box)->text(), QString::fromUtf8("Проверка <b>связи</b>"))
        << "plain text, not markup";
    static_cast<QMessageBox*>(Box)->button(QMessageBox::Ok)->click();
  });
  Script.Start();
  ReportError(Utf8ToCp1251("Проверка <b>связи</b>"));
  EXPECT_TRUE(Script.Done());
}

// The command line: what fails before any window, as the program itself.
struct CommandCase {
  const char* What;
  std::vector<std::string> Args;
  std::vector<std::string> Drop;  // environment variables taken away
  int Code;
  std::string Says;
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
      {"two files", {"view", "a.k3d", "b.k3d"}, {}, 2, "b.k3d"},
  };
  for (const CommandCase& C : Cases) {
    const Outcome R = Host(C.Args, Dir, C.Drop);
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

TEST(ViewerOrbit, TurnsAboutThePointLookedAt) {
  TCamera Camera;
  Camera.Position = {0, 2.5f, 10};
  Camera.Aux = {0, 0, 0};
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
    const float Dist = std::sqrt(V.Eye.X * V.Eye.X + V.Eye.Y * V.Eye.Y + V.Eye.Z * V.Eye.Z);
    EXPECT_NEAR(Along, Dist, 1e-3) << C.What;
    EXPECT_NEAR(V.Forward.X * V.Up.X + V.Forward.Y * V.Up.Y + V.Forward.Z * V.Up.Z, 0, 1e-5)
        << C.What;
  }
  EXPECT_FLOAT_EQ(OrbitView(Camera, {0, 0, 3}).Far, 3 * TCamera().Far) << "zoomed out, sees as far";
  // A drag far past the top comes back as soon as it turns: the pitch stops where the view does.
  const float Top = Reachable(Camera, {0, 500, 1}).Pitch;
  EXPECT_NEAR(Top, 89 - std::atan2(2.5, 10) * 180 / 3.14159265, 1e-3);
}

}  // namespace
