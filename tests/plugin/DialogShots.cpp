// SPDX-License-Identifier: Apache-2.0
// dialog_shots DIR: shows the control point dialog and the route dialog in real windows and
// writes what the screen shows of them to DIR/marker-dialog.png and DIR/route-dialog.png.
// Run by scripts/screenshots.sh under Xvfb.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FrmPathForm.h"

namespace {

QString OutDir;
bool Failed = false;

TMarker Point(float X, float Y, const char* Utf8Name) {
  TMarker M = DefaultMarker;
  M.Position = {X, Y, 0};
  M.Rotation = {0, 0, X * 9};
  M.Time = 2.5f;
  const std::string Name = kestrel::Utf8ToCp1251(Utf8Name);
  M.NameLength = static_cast<uint8_t>(Name.size());
  std::memcpy(M.Name, Name.data(), Name.size());
  return M;
}

// Once Name is the active modal dialog and on screen, writes it to File and closes it.
void ShootWhenUp(const char* Name, const char* File, int Tries = 0) {
  QWidget* D = QApplication::activeModalWidget();
  if (!D || D->objectName() != Name || !QTest::qWaitForWindowExposed(D)) {
    if (Tries > 500) {
      std::fprintf(stderr, "%s never came up\n", Name);
      Failed = true;
      return;
    }
    QTimer::singleShot(10, [=] { ShootWhenUp(Name, File, Tries + 1); });
    return;
  }
  QTest::qWait(200);  // let the window system draw it
  QPixmap Shot = D->screen()->grabWindow(D->winId());
  if (Shot.isNull()) Shot = D->grab();
  const QString Path = OutDir + "/" + File;
  if (!Shot.save(Path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
    Failed = true;
  }
  std::printf("%s: %dx%d on %s\n", qPrintable(Path), Shot.width(), Shot.height(),
              qPrintable(QGuiApplication::platformName()));
  D->close();
}

}  // namespace

int main(int Argc, char** Argv) {
  QApplication App(Argc, Argv);
  if (Argc != 2) {
    std::fprintf(stderr, "usage: dialog_shots DIR\n");
    return 2;
  }
  OutDir = QString::fromLocal8Bit(Argv[1]);
  QDir().mkpath(OutDir);
  RegisterCoreClasses();

  // The control point dialog on a named point.
  {
    TMarkerForm Form;
    TMarker M = Point(12.5f, -3, "Старт у моста");
    M.Center = {0, 1.25f, 0};
    M.Scale = {2, 2, 0.5f};
    QTimer::singleShot(0, [] { ShootWhenUp("MarkerForm", "marker-dialog.png"); });
    EditMarker(Form, M);
  }
  // The route dialog on a path of named and unnamed points, the second one selected.
  {
    auto List = std::make_unique<TArray>(int32_t{sizeof(TMarker)});
    for (const TMarker& P :
         {Point(0, 0, "Старт"), Point(10, 0, ""), Point(10, 10, "Поворот"), Point(0, 10, "")})
      List->Add(&P);
    std::unique_ptr<TStoredObj> Slot = std::make_unique<TPath>(std::move(List));
    QTimer::singleShot(0, [] {
      if (QWidget* D = QApplication::activeModalWidget())
        if (auto* L = D->findChild<QListWidget*>("MarkerList")) L->setCurrentRow(1);
      ShootWhenUp("OpsForm", "route-dialog.png");
    });
    MoverDialog(Slot);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return Failed ? 1 : 0;
}
