// SPDX-License-Identifier: Apache-2.0
// viewer_shots DIR: shows the demo scene in the viewer window and writes what the screen shows
// to DIR/viewer.png (the lamp selected, its route drawn), then opens the route dialog on the
// cube from the window and writes DIR/viewer-route.png, then DIR/viewer-menu.png with the menu
// "Вид" open. Run by scripts/screenshots.sh under Xvfb. The scene is scrubbed to frames of its
// timeline, not played, so the pictures come out the same every time.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "host/base/HostError.h"
#include "host/play/Document.h"
#include "host/viewer/Gui.h"
#include "host/viewer/SceneWidget.h"
#include "host/viewer/ViewerWindow.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace {

using namespace kestrel;

bool Failed = false;

bool Save(const QPixmap& Shot, const QString& Path) {
  if (Shot.isNull() || !Shot.save(Path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
    return false;
  }
  std::printf("%s: %dx%d on %s\n", qPrintable(Path), Shot.width(), Shot.height(),
              qPrintable(QGuiApplication::platformName()));
  return true;
}

// Once the route dialog is up over Window, writes the part of the screen that holds both.
void ShootRouteWhenUp(QWidget* Window, const QString& Path, int Tries = 0) {
  QWidget* D = QApplication::activeModalWidget();
  if (!D || D->objectName() != "OpsForm" || !QTest::qWaitForWindowExposed(D)) {
    if (Tries > 500) {
      std::fprintf(stderr, "the route dialog never came up\n");
      Failed = true;
      return;
    }
    QTimer::singleShot(10, [=] { ShootRouteWhenUp(Window, Path, Tries + 1); });
    return;
  }
  if (auto* L = D->findChild<QListWidget*>("MarkerList")) L->setCurrentRow(1);
  QTest::qWait(300);  // let the window system draw it
  const QRect Both = Window->frameGeometry().united(D->frameGeometry());
  if (!Save(D->screen()->grabWindow(0, Both.x(), Both.y(), Both.width(), Both.height()), Path))
    Failed = true;
  D->close();
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: viewer_shots DIR\n");
    return 2;
  }
  try {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    const TPlugin Plugin = OpenPlugin(KESTREL_PLUGIN_SO);
    TGuiApp Gui;
    const QString Dir = QString::fromLocal8Bit(Argv[1]);
    QDir().mkpath(Dir);

    TViewerWindow Window(Plugin, DemoDocument());
    Window.SetPlaying(false);
    Window.move(0, 0);
    Window.resize(900, 560);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) throw HostError("the window never came up");
    // The cube on its way over the top, the lamp in front, seen from a little higher and to the
    // right than the camera, as after a drag.
    Window.GoTo(15);
    Window.SceneView->SetOrbit({30, 15, 1.1f});
    Window.ObjectList->setCurrentRow(1);
    QTest::qWait(300);
    if (!Save(Window.screen()->grabWindow(0, Window.x(), Window.y(), Window.frameGeometry().width(),
                                          Window.frameGeometry().height()),
              Dir + "/viewer.png"))
      Failed = true;

    Window.ObjectList->setCurrentRow(0);
    QTimer::singleShot(0, [&] { ShootRouteWhenUp(&Window, Dir + "/viewer-route.png"); });
    Window.RouteBtnClick();

    // The menu "Вид" with its keys, over the cube's route two seconds on, in the camera's view.
    Window.GoTo(50);
    Window.SceneView->SetOrbit({});
    QMenu* ViewMenu = Window.menuBar()->actions().at(2)->menu();
    const QRect Title = Window.menuBar()->actionGeometry(Window.menuBar()->actions().at(2));
    ViewMenu->popup(Window.menuBar()->mapToGlobal(Title.bottomLeft()));
    QTest::qWait(300);
    if (!Save(Window.screen()->grabWindow(0, Window.x(), Window.y(), Window.frameGeometry().width(),
                                          Window.frameGeometry().height()),
              Dir + "/viewer-menu.png"))
      Failed = true;
    ViewMenu->close();
    Window.close();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "viewer_shots: %s\n", E.what());
    return 1;
  }
  return Failed ? 1 : 0;
}
