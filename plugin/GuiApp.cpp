// SPDX-License-Identifier: Apache-2.0
// The Qt application object under the dialogs.
#include "GuiApp.h"

#include <QApplication>
#include <QThread>

namespace kestrel {

CallApplication::CallApplication() {
  QCoreApplication* Existing = QCoreApplication::instance();
  if (!Existing) {
    if (!CanOpenDisplay()) {
      Problem_ = msg::NoDisplay.Str();
      return;
    }
    // QApplication keeps argc and argv by reference for its whole life.
    static int Argc = 1;
    static char Arg0[] = "kestrel";
    static char* Argv[] = {Arg0, nullptr};
    Own_ = std::make_unique<QApplication>(Argc, Argv);
    return;
  }
  if (!qobject_cast<QApplication*>(Existing))
    Problem_ = msg::NoWidgets.Str();
  else if (QThread::currentThread() != Existing->thread())
    Problem_ = msg::NotGuiThread.Str();
}

CallApplication::~CallApplication() {
  if (Own_) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kestrel
