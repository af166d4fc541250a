// SPDX-License-Identifier: Apache-2.0
// The error box of a GUI host.
#include "ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <iostream>
#include <utility>

namespace kestrel {
namespace {

ErrorBoxFn FallbackBox = nullptr;

// The application of the burst under way: set by the first report that shows a box, until
// the event loop runs again. A guarded pointer, so that an application destroyed with a burst
// open (its pending end never delivered) leaves nothing behind for a later one, even one made
// at the same address.
QPointer<QCoreApplication>& BurstApp() {
  static QPointer<QCoreApplication> App;
  return App;
}
long Unshown = 0;  // reports of the burst that got no box of their own

QString ToQt(std::string_view Cp1251) { return QString::fromStdString(Cp1251ToUtf8(Cp1251)); }

void Show(const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, ToQt(msg::ErrorCaption.View()), Text, QMessageBox::Ok);
  // A message is text, whatever it contains: a class name read from a file is no markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void EndBurst() {
  if (BurstApp() != QCoreApplication::instance()) return;
  if (Unshown == 0) {
    BurstApp() = nullptr;
    return;
  }
  QString Text = ToQt(msg::MoreErrors.View()) + QString::number(std::exchange(Unshown, 0));
  if (LogErrorsToFile) {
    Text += ToQt(msg::AllInLog.View()) +
            QFileInfo(QString::fromLocal8Bit(ErrorLogName.c_str())).absoluteFilePath();
  } else {
    Text += '.';
  }
  Show(Text);
  // Reports made while this box was up are summed up once the event loop runs again.
  QTimer::singleShot(0, QCoreApplication::instance(), EndBurst);
}

}  // namespace

void InstallQtErrorBox() {
  if (GetErrorBox() == QtErrorBox) return;
  FallbackBox = GetErrorBox();
  SetErrorBox(QtErrorBox);
}

void QtErrorBox(const std::string& Message) {
  // QApplication has Q_OBJECT, so a core-only application object is told apart here.
  const auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!App || QThread::currentThread() != App->thread() || QCoreApplication::closingDown()) {
    if (FallbackBox)
      FallbackBox(Message);
    else
      std::cerr << Cp1251ToUtf8(Message) << '\n' << std::flush;
    return;
  }
  if (BurstApp() == App) {
    ++Unshown;
    return;
  }
  BurstApp() = QCoreApplication::instance();
  Unshown = 0;
  Show(ToQt(Message));
  // Queued only now, after the box's own event loop: the burst lasts until the operation that
  // reports returns to an event loop.
  QTimer::singleShot(0, App, EndBurst);
}

}  // namespace kestrel
