// SPDX-License-Identifier: Apache-2.0
// The path mover: its model and stored form, and the plug-in's exported queries. Needs no Qt:
// hosts, tools and fuzz targets use it without linking Qt. The route parameters dialog is
// FrmPathForm.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "Core.h"
#include "Kestrel.h"
#include "Marker.h"
#include "PathForm.h"
#include "Scene3D.h"
#include "Stored.h"

// ============================================================================================
// TPath: the path mover
// ============================================================================================

// A mover that carries a closed loop of control points (TMarker records in a TArray of item
// size 100) and, on every Step, moves its Target from point Current toward point Next by linear
// interpolation of position, centre, scale and rotation. After the last point the loop goes on
// with the first.
//
// Stored form (payload behind the frame "TPath"):
//   Markers as an object frame ("TArray", item size 100; 4 zero bytes when null),
//   then 12 bytes: 0 Current(int32)  4 Next(int32)  8 Elapsed(single).
//
// Damaged input: a list frame that names another class than "TArray", or an array whose item
// size is not 100, is reported ("Объект неверного класса " + its class name, or
// "Неверный размер элемента массива " + the item size), destroyed, and leaves Markers null;
// the 12 bytes behind it are still read, so the stream stays in step. A short read of the
// 12 bytes leaves the numbers that did not come as they were.
class TPath : public TMover {
 public:
  // The zero state the registry's factory gives: no list, Current 0, Next 0, Elapsed 0.
  TPath() = default;
  // Takes List over (it becomes Markers, not a copy): Current 0, Next 1, Elapsed 0, whatever
  // the length of the list. List may be null.
  explicit TPath(std::unique_ptr<TArray> List);
  // Destroys Markers; the target is left as it is.
  ~TPath() override;
  TPath(const TPath&) = delete;
  TPath& operator=(const TPath&) = delete;

  // Reads the list with ReadObject, then the 12 bytes. An old list is destroyed first.
  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  // A deep copy of Source's list (through CloneObject, refused like a loaded list) and of its
  // Current, Next and Elapsed. Target stays null. A Source that is not a TPath changes nothing.
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  // Advances the playback by Dt and writes the target's Position, Center, Scale (shapes only:
  // every other target keeps all its fields but these five) and RotX, RotY, RotZ:
  //  1. Elapsed += Dt (single); at most one advance per call, when Elapsed >= the current
  //     point's Time (a NaN on either side counts as below): each index goes to the following
  //     point, round the loop, and Elapsed drops by the time of the point just left;
  //  2. t = Elapsed / Time of the current point (after the advance), rounded to single;
  //  3. every component is (1 - t) * a + t * b with a 64-bit significand (long double on
  //     x86-64), rounded to single once; t is not clamped and angles are not wrapped.
  // A weight that is not finite (a current point whose Time is zero, or so small that the
  // quotient overflows, or a NaN in Elapsed or Time) gives no place on the line: the target is
  // shown at the next point; a point of no or so short a time is left by the next Step that
  // reaches its time. So is a finite weight that takes a component finite at both points past
  // the range of a single (a Time of 1e-40 with 0.016 elapsed); a component that is not finite
  // at a point is interpolated as it is.
  // Without a Target, without a list, with an empty list or one whose item size is not 100,
  // Step does nothing. An index outside the list is taken as 0 (and kept so), which gives a
  // list of one point, as the list constructor makes it with Next 1, a path that holds still.
  // Allocates nothing and reports nothing.
  void Step(float Dt) override;

  std::unique_ptr<TArray> Markers;  // owned, may be null; TMarker items in loop order
  int32_t Current = 0;              // the point the target travels from
  int32_t Next = 0;                 // the point it travels to
  float Elapsed = 0;                // time travelled since it left Current

 private:
  // Whether the target's class is a shape, remembered per class: the host sets the same
  // target before every Step, and a dynamic_cast on every frame would cost more than the
  // interpolation itself (a cast across modules compares type names as strings).
  bool TargetIsShape(const TSceneObj& Target);

  const std::type_info* TargetType_ = nullptr;
  bool TargetShape_ = false;
};

// The class-registry record of TPath, handed to the host, which links it into its own registry
// through Next; it is never entered in this library's registry. Its factory gives a TPath in
// the zero state.
extern TStoredRec PathRec;

// The unit stop step: releases the Name of PathRec (it becomes empty). The record stays linked.
void ReleasePathName();

// ============================================================================================
// End of TPath
// ============================================================================================
