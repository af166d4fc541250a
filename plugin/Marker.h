// SPDX-License-Identifier: Apache-2.0
// The control point record of a path, as it is stored: shared by the path mover, its dialogs
// and hosts. Needs no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Cxx20.h"
#include "Stored.h"
#include "Vector3D.h"

// One control point of a path. Stored raw, exactly as it lies in memory, as an item of the
// path's control point list, so this layout is a stored format (little-endian, no gaps):
//   0 Position(12)  12 Center(12)  24 Scale(12)  36 Rotation(12, degrees)  48 Time(4)
//   52 Name: length byte (0 .. 47), then 47 characters (Windows-1251); bytes beyond the length
//   have no meaning but are stored and copied with the record.
struct TMarker {
  static constexpr std::size_t kMaxNameLength = 47;

  TVector3D Position;
  TVector3D Center;
  TVector3D Scale;
  TVector3D Rotation;
  float Time;  // travel time from this point to the next one
  uint8_t NameLength;
  char Name[kMaxNameLength];
};
static_assert(sizeof(TMarker) == 100);
static_assert(offsetof(TMarker, Position) == 0);
static_assert(offsetof(TMarker, Center) == 12);
static_assert(offsetof(TMarker, Scale) == 24);
static_assert(offsetof(TMarker, Rotation) == 36);
static_assert(offsetof(TMarker, Time) == 48);
static_assert(offsetof(TMarker, NameLength) == 52);
static_assert(offsetof(TMarker, Name) == 53);

// The control point the dialogs start from: at the origin, scale 1, no rotation, time 1, no
// name, every byte of the name field zero.
inline constexpr TMarker DefaultMarker{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0f, 0, {}};

namespace kestrel {

// The fields of one stored control point, for the path's stored form and the walks of it.
const std::vector<BlockField>& MarkerFields();

}  // namespace kestrel
