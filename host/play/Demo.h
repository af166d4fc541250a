// The built-in demo scene: a lit cube on a path of four control points, a lamp on a path of its
// own, and a camera that sees them.
#pragma once

#include <memory>
#include <span>

#include "Core.h"
#include "FrmMarker.h"
#include "Scene3D.h"

namespace kestrel {

// A path mover made through the plug-in's record: an empty path from PathRec's factory, filled
// by its own Load from the stored form of a path on Points that starts at point 0 (Current 0,
// Next 1, Elapsed 0). Throws HostError when the plug-in does not read it back whole.
std::unique_ptr<TStoredObj> MakePath(const TStoredRec& PathRec, std::span<const TMarker> Points);

// The demo scene: First a TContainer of the cube (slot 0) and the lamp (slot 1), each with a
// path made by MakePath; Second the camera.
std::unique_ptr<TScene> MakeDemoScene(const TStoredRec& PathRec);

// How long the demo plays and how finely.
inline constexpr int kDemoFrames = 40;
inline constexpr float kDemoStep = 0.1f;

}  // namespace kestrel
