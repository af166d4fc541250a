// SPDX-License-Identifier: Apache-2.0
// The path mover as a host sees it: its control points and where it stands on its loop. Every
// path is the plug-in's own object, made by the record that OpenPlugin (Plugin.h) links into
// this module's registry; these functions read and write a path through its one stored form, so
// a host needs neither the plug-in's class nor a path's bytes.
//
//   Obj->Mover = kestrel::MakePath({Points});             // a path as the route dialog makes one
//   if (std::optional<kestrel::TPathView> P = kestrel::ReadPath(Obj->Mover.get())) {
//     P->Points[1].Position = {0, 2, 0};                  // P->Current, P->Next, P->Elapsed
//     kestrel::ChangePath(Obj->Mover, *P);                // the same path, changed
//   }
//
// Call them on the thread that uses the scene, as every call of the object model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Core.h"
#include "Cxx20.h"
#include "Error.h"
#include "Marker.h"

namespace kestrel {

// A copy of what a path holds: its control points and its playback state. The defaults are a
// path as the route dialog makes it: at point 0, heading for point 1, nothing travelled.
struct TPathView {
  std::vector<TMarker> Points;  // the control points, in loop order
  int32_t Current = 0;          // the point the target travels from
  int32_t Next = 1;             // the point it travels to
  float Elapsed = 0;            // time travelled since it left Current
};

// Whether Mover is a path mover (its class is "TPath"). False for null.
bool IsPath(const TStoredObj* Mover);

// What the path Mover holds; nothing for null and for a mover of another class. A path without
// a control point list (one whose list a damaged file refused) gives no Points. Reads the
// path's stored form in memory: it costs about what saving the path costs.
std::optional<TPathView> ReadPath(const TStoredObj* Mover);

// The control points of Mover: ReadPath's Points, and none for what ReadPath gives nothing for.
std::vector<TMarker> PathPoints(const TStoredObj* Mover);

// A new path mover holding View, made by this module's "TPath" record and filled by the path's
// own Load: the plug-in's class, with no Target (set it before every Step). MakePath({Points})
// makes a path as the route dialog does. Any number of points is taken; a path of fewer than
// two holds its target still (Step's rules are in the plug-in's Kestrel.h). Throws Error when
// no "TPath" record is linked (OpenPlugin was not called), when the list is too long for a
// path (over 21 million points), or when the path does not take View as it was given.
std::unique_ptr<TStoredObj> MakePath(const TPathView& View);

// Replaces the path in Slot with one holding View; whatever else the old path stores comes
// along unchanged. As with the route dialog, the old mover is destroyed: drop pointers to it
// and set Target again. A null Slot gets MakePath(View). Throws Error, leaving Slot as it was,
// for a mover that is no path and for the failures of MakePath.
void ChangePath(std::unique_ptr<TStoredObj>& Slot, const TPathView& View);

}  // namespace kestrel
