// SPDX-License-Identifier: Apache-2.0
// The Qt application object under the dialogs.
#pragma once

#include <memory>
#include <string>

#include "Core.h"
#include "DisplayProbe.h"

class QApplication;

namespace kestrel {

namespace msg {
// Why a dialog could not be shown; the dialog call then changes nothing.
inline constexpr Cp1251Literal NoDisplay{
    "Диалог не может быть показан: нет дисплея (задайте DISPLAY или QT_QPA_PLATFORM)"};
inline constexpr Cp1251Literal NoWidgets{
    "Диалог не может быть показан: приложение без графического интерфейса"};
inline constexpr Cp1251Literal NotGuiThread{
    "Диалог не может быть показан: вызов не из потока графического интерфейса"};
}  // namespace msg

// The application object for one dialog call, on the stack of the call. A GUI host's
// QApplication is used as it is. A process without one gets one for the call, made only when
// CanOpenDisplay says it would start; it goes at the end of the call, after the widgets that
// were released with deleteLater during the call, which must not outlive it.
class CallApplication {
 public:
  CallApplication();
  ~CallApplication();
  CallApplication(const CallApplication&) = delete;
  CallApplication& operator=(const CallApplication&) = delete;

  // Empty when widgets can be made now; else why not (a Windows-1251 message for ReportError):
  // no display, an application object without widgets (QCoreApplication, QGuiApplication), or
  // a call from another thread than the application's.
  const std::string& Problem() const { return Problem_; }

 private:
  std::unique_ptr<QApplication> Own_;
  std::string Problem_;
};

}  // namespace kestrel
