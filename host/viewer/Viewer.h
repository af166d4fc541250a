// SPDX-License-Identifier: Apache-2.0
// The view command: a scene in the viewer window.
#pragma once

#include <string>

#include "sdk/Plugin.h"

namespace kestrel {

// Shows the scene of the file at Path (the demo scene when Path is empty) in a TViewerWindow
// and runs the window until it closes; gives the exit code, 0. The file is read before any
// window is made: throws HostError when it cannot be read or holds no scene, and when no
// display is named (TGuiApp). A damaged file opens the window on no scene, with the box that
// "Открыть" shows for it.
int RunViewer(const TPlugin& Plugin, const std::string& Path);

}  // namespace kestrel
