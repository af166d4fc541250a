// The error box of a GUI host: ReportError's messages in a real Qt message box.
#pragma once

#include <string>

namespace kestrel {

// Makes QtErrorBox the module's error box, keeping the one installed before as its fallback.
// The plug-in's start calls it; calling it again changes nothing.
void InstallQtErrorBox();

// Shows Message (Windows-1251) in a modal QMessageBox without parent: the critical icon, the
// caption "Ошибка", one OK button; returns when the user closes it. Without a QApplication, off
// its thread, or while it is closing down, no widget may be made: the message then goes to the
// box that was installed before (standard error unless the host chose another).
void QtErrorBox(const std::string& Message);

}  // namespace kestrel
