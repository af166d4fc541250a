// SPDX-License-Identifier: Apache-2.0
// The error box of a GUI host: ReportError's messages in a real Qt message box.
#pragma once

#include <string>

#include "Core.h"

namespace kestrel {

// Makes QtErrorBox the module's error box, keeping the one installed before as its fallback.
// The plug-in's start calls it; calling it again changes nothing.
void InstallQtErrorBox();

// Shows Message (Windows-1251) in a modal QMessageBox without parent: the critical icon, the
// caption "Ошибка", one OK button; returns when the user closes it. Without a QApplication, off
// its thread, or while it is closing down, no widget may be made: the message then goes to the
// box that was installed before (standard error unless the host chose another).
//
// Bursts: a damaged file can make hundreds of reports in one load, and a box for each would
// bury the user. The reports made before control returns to the event loop form one burst: its
// first message shows as a box as above; the others (the log has them all) are only counted,
// and when the event loop runs again one box tells how many more there were and names the log
// file. Reports made while that box is up are counted for another such box.
void QtErrorBox(const std::string& Message);

namespace msg {
// The text of the box that closes a burst: MoreErrors, the number of messages not shown, then
// AllInLog and the log's absolute path (or only a full stop when nothing is logged).
inline constexpr Cp1251Literal MoreErrors{"Ещё сообщений об ошибках: "};
inline constexpr Cp1251Literal AllInLog{". Все сообщения записаны в файл "};
}  // namespace msg

}  // namespace kestrel
