// The error box of a GUI host.
#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <iostream>

#include "Core.h"

namespace kestrel {
namespace {

ErrorBoxFn FallbackBox = nullptr;

QString ToQt(std::string_view Cp1251) { return QString::fromStdString(Cp1251ToUtf8(Cp1251)); }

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
  QMessageBox Box(QMessageBox::Critical, ToQt(msg::ErrorCaption.View()), ToQt(Message),
                  QMessageBox::Ok);
  // A message is text, whatever it contains: a class name read from a file is no markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

}  // namespace kestrel
