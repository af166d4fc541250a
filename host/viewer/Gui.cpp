// SPDX-License-Identifier: Apache-2.0
#include "host/viewer/Gui.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QTranslator>
#include <cstdlib>
#include <iostream>

#include "Core.h"
#include "DisplayProbe.h"
#include "host/base/HostError.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

bool Named(const char* Variable) {
  const char* V = std::getenv(Variable);
  return V && *V;
}

}  // namespace

TGuiApp::TGuiApp() {
  if (QCoreApplication::instance()) return;
  if (!Named("QT_QPA_PLATFORM") && !Named("DISPLAY") && !Named("WAYLAND_DISPLAY")) {
    throw HostError(
        "no display to show a window on: set DISPLAY (X11), WAYLAND_DISPLAY or QT_QPA_PLATFORM");
  }
  // Qt aborts the process when the display it is told of cannot be opened; the probe is the
  // plug-in's own, so the host and the route dialog agree on what can be shown.
  if (!CanOpenDisplay()) {
    std::string Given;
    for (const char* V : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
      if (!Named(V)) continue;
      Given += std::string(Given.empty() ? "" : ", ") + V + "=" + std::getenv(V);
    }
    throw HostError("cannot open the display to show a window on (" + Given +
                    "): no server answers there, or Qt has no plug-in for it");
  }
  // QApplication keeps argc and argv by reference for its whole life.
  static int Argc = 1;
  static char Arg0[] = "kestrel-host";
  static char* Argv[] = {Arg0, nullptr};
  Own_ = std::make_unique<QApplication>(Argc, Argv);
  QApplication::setApplicationName(QStringLiteral("kestrel-host"));
  QApplication::setOrganizationName(QStringLiteral("Kestrel"));  // where QSettings keeps choices
  // Every text of the host and the plug-in is Russian; Qt's own (file dialogs, standard
  // buttons, context menus) are made so too, from the translations Qt installs beside itself.
  // Without them Qt's texts stay English, and nothing else changes.
  auto* Translator = new QTranslator(Own_.get());
  if (Translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(Translator);
  ReportOutsideTo(QtReportBox);
}

TGuiApp::~TGuiApp() {
  if (!Own_) return;
  ReportOutsideTo(nullptr);
  // The plug-in's forms are released with deleteLater; they go while the application exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShowError(QWidget* Parent, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical,
                  QString::fromStdString(Cp1251ToUtf8(msg::ErrorCaption.View())), Text,
                  QMessageBox::Ok, Parent);
  Box.setObjectName(QStringLiteral("ErrorBox"));
  // A message is text, whatever it holds: a name read from a file is no markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void QtReportBox(const std::string& Message) {
  const auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!App || QThread::currentThread() != App->thread() || QCoreApplication::closingDown()) {
    std::cerr << "kestrel-host: " << Cp1251ToUtf8(Message) << '\n' << std::flush;
    return;
  }
  ShowError(nullptr, QString::fromStdString(Cp1251ToUtf8(Message)));
}

}  // namespace kestrel
