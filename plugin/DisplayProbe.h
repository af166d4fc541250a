// SPDX-License-Identifier: Apache-2.0
// Whether Qt could open a display now. Qt ends the process when a QApplication opens no
// platform, so the plug-in's dialogs and a host's windows ask this before they make one. Needs
// Qt Core only; shared by the plug-in and the reference host, each linking its own copy.
#pragma once

namespace kestrel {

// Whether a QApplication made now would open one of the platforms Qt would try, in Qt's order:
// those QT_QPA_PLATFORM lists, else Wayland (for a Wayland session) and X11. X11 is probed by
// connecting to the server, Wayland by connecting to the compositor's socket; a platform whose
// plug-in is not installed fails; any other installed platform (offscreen, vnc, ...) is taken
// as usable.
bool CanOpenDisplay();

}  // namespace kestrel
