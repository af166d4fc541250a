// What the host can see of a mover it did not make: its stored form. The path mover's control
// points come out of that form, read by the walk of the path's stored form (FrmPath.h), which
// the host shares with the plug-in.
#pragma once

#include <cstdint>
#include <vector>

#include "Core.h"
#include "Marker.h"
#include "MemoryStream.h"

namespace kestrel {

// The control points of a path mover (class "TPath"), in loop order, from its stored form:
// its list of TMarker items. Empty for null, for a mover of another class, and for a path
// without a list or with a list of another class or item size.
std::vector<TMarker> RoutePoints(const TStoredObj* Mover);

}  // namespace kestrel
