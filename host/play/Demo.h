// SPDX-License-Identifier: Apache-2.0
// The built-in demo scene: a lit cube on a path of four control points, a lamp on a path of its
// own, and a camera that sees them.
#pragma once

#include <memory>

#include "Core.h"
#include "Scene3D.h"

namespace kestrel {

// The demo scene: First a TContainer of the cube (slot 0) and the lamp (slot 1), each on a path
// as the route dialog makes one (MakePath, sdk/Path.h: the plug-in must be open); Second the
// camera. Throws Error when no path can be made.
std::unique_ptr<TScene> MakeDemoScene();

// How long the demo plays and how finely.
inline constexpr int kDemoFrames = 40;
inline constexpr float kDemoStep = 0.1f;

}  // namespace kestrel
