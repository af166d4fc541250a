// What the host can see of a mover it did not make: its stored form. The path mover's control
// points come out of that form, since the host links no code of the plug-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Core.h"
#include "FrmMarker.h"

namespace kestrel {

// Obj framed as WriteObject writes it (the class name, then the payload; the null frame for
// null): equal bytes mean equal objects to every reader of the stream. Throws HostError when no
// temporary file can be had; a report of the core while writing is reported as usual.
std::vector<uint8_t> StoredForm(const TStoredObj* Obj);

// The control points of a path mover (class "TPath"), in loop order, read from its stored form:
// the payload starts with the list framed as a TArray of 100-byte TMarker items. Empty for null,
// for a mover of another class, and for a path without a list or with a list of another item
// size. Reads the list through this module's registry, whose TArray is the same stored class.
std::vector<TMarker> RoutePoints(const TStoredObj* Mover);

// Where a path mover stands on its loop: the 12 bytes that end its stored form. Empty for null,
// for a mover of another class and for a stored form too short to hold them.
struct TPathState {
  int32_t Current = 0;
  int32_t Next = 0;
  float Elapsed = 0;
};
std::optional<TPathState> PathState(const TStoredObj* Mover);

// A new path on Points, as the route dialog makes one when it is confirmed: the list itself,
// Current 0, Next 1, nothing elapsed, no Target. The path is the plug-in's own class, made
// through the registry (its record's factory, then its Load) from the stored form that such a
// path has. Throws HostError when the registry makes no path of it (no plug-in linked in, or a
// report while it reads).
std::unique_ptr<TStoredObj> MakePath(const std::vector<TMarker>& Points);

}  // namespace kestrel
