// What the host can see of a mover it did not make: its stored form. The path mover's control
// points and playback state come out of that form, read by the walk of the path's stored form
// (PathForm in FrmPath.h), which the host shares with the plug-in; new paths are written by it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Core.h"
#include "Marker.h"
#include "MemoryStream.h"

namespace kestrel {

// The control points of a path mover (class "TPath"), in loop order, from its stored form:
// its list of TMarker items. Empty for null, for a mover of another class, and for a path
// without a list or with a list of another class or item size.
std::vector<TMarker> RoutePoints(const TStoredObj* Mover);

// Where a path mover stands on its loop: Current, Next and Elapsed of its stored form. Empty
// for null, for a mover of another class and for a stored form that does not hold them.
struct TPathState {
  int32_t Current = 0;
  int32_t Next = 0;
  float Elapsed = 0;
};
std::optional<TPathState> PathState(const TStoredObj* Mover);

// A new path on Points, as the route dialog makes one when it is confirmed: the list itself,
// Current 0, Next 1, nothing elapsed, no Target. The path is the plug-in's own class, made
// through the registry (its record's factory, then its Load) from the stored form that the
// host's copy of the path class writes. Throws HostError when the registry makes no path of it
// (no plug-in linked in, or a report while it reads).
std::unique_ptr<TStoredObj> MakePath(const std::vector<TMarker>& Points);

}  // namespace kestrel
