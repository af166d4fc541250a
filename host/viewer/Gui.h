// SPDX-License-Identifier: Apache-2.0
// The host's Qt side: its application object and its message boxes, for the viewer window and
// the route dialog that the edit command opens.
#pragma once

#include <memory>
#include <string>

class QApplication;
class QString;
class QWidget;

namespace kestrel {

// The host's QApplication for as long as this lives, with the host's reports in message boxes:
// the core's messages that arrive outside a load or save go to QtReportBox, and back to
// standard error when it goes. Loads and saves still collect their messages (the caller shows
// them). Qt's own texts are in Russian (its qtbase translations). The plug-in's dialogs run on
// this application. When the process has a QApplication
// already, that one is used and the reports are left where they go.
// Throws HostError when a QApplication is to be made and no display is named (none of
// QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY is set), and when the display named cannot be
// opened (CanOpenDisplay, the probe the plug-in's dialogs use), since Qt would then end the
// process.
class TGuiApp {
 public:
  TGuiApp();
  ~TGuiApp();
  TGuiApp(const TGuiApp&) = delete;
  TGuiApp& operator=(const TGuiApp&) = delete;

 private:
  std::unique_ptr<QApplication> Own_;
};

// Shows Text (UTF-8 in a QString) the way the plug-in shows its errors: a modal critical
// message box with the caption "Ошибка" and one OK button, the text as plain text, over Parent
// (null for none). Returns when the user closes it. Its objectName is "ErrorBox".
void ShowError(QWidget* Parent, const QString& Text);

// ShowError of a core message (Windows-1251) without parent. Without a QApplication, off its
// thread or while it closes down no widget may be made: the message then goes to standard
// error.
void QtReportBox(const std::string& Message);

}  // namespace kestrel
