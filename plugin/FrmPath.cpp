// SPDX-License-Identifier: Apache-2.0
// The path mover.
#include "FrmPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "Kestrel.h"

// ============================================================================================
// TPath: the path mover
// ============================================================================================

namespace {

// Step reads the control points where they lie in the list's block, as TMarker objects: the
// block is malloc'ed (suitably aligned, and a TMarker is an implicit-lifetime type), and at
// item size 100 item i starts at byte 100 * i, that is at element i of a TMarker array.
static_assert(std::is_trivially_copyable_v<TMarker> && std::is_standard_layout_v<TMarker>);
constexpr int32_t kMarkerSize = sizeof(TMarker);

constexpr kestrel::Cp1251Literal kDisplayName{"Произвольный маршрут"};
static_assert(kDisplayName.Size == kestrel::kNameBytes - 1);

constexpr int32_t kPathKind = 0;

// The interpolation is carried out with a 64-bit significand, the precision the library sets
// for the x87 unit at its start: on x86-64 that is long double. Where long double is another
// format, double is the nearest the platform has.
using Wide =
    std::conditional_t<std::numeric_limits<long double>::digits == 64, long double, double>;

// One component: (1 - t) * a + t * b with U = 1 - t, both wide, rounded to single once.
inline float Lerp(Wide U, Wide T, float A, float B) { return static_cast<float>(U * A + T * B); }

// Calls Do(field, value at A, value at B) for the twelve fields Step writes, in its order.
template <class Action>
inline void EachField(TSceneObj& Obj, TVector3D& Scale, const TMarker& A, const TMarker& B,
                      Action&& Do) {
  Do(Obj.Position.X, A.Position.X, B.Position.X);
  Do(Obj.Position.Y, A.Position.Y, B.Position.Y);
  Do(Obj.Position.Z, A.Position.Z, B.Position.Z);
  Do(Obj.Center.X, A.Center.X, B.Center.X);
  Do(Obj.Center.Y, A.Center.Y, B.Center.Y);
  Do(Obj.Center.Z, A.Center.Z, B.Center.Z);
  Do(Scale.X, A.Scale.X, B.Scale.X);
  Do(Scale.Y, A.Scale.Y, B.Scale.Y);
  Do(Scale.Z, A.Scale.Z, B.Scale.Z);
  Do(Obj.RotX, A.Rotation.X, B.Rotation.X);
  Do(Obj.RotY, A.Rotation.Y, B.Rotation.Y);
  Do(Obj.RotZ, A.Rotation.Z, B.Rotation.Z);
}

// Whether a field of the target went past the range of a single although it is finite at
// both points. Only an extrapolating weight gets here, so the interpolation itself keeps its
// results in the target rather than in registers for this check.
[[gnu::noinline, gnu::cold]] bool LeftTheRange(TSceneObj& Obj, TVector3D& Scale, const TMarker& A,
                                               const TMarker& B) {
  bool Left = false;
  EachField(Obj, Scale, A, B, [&Left](const float& To, float P, float Q) {
    Left |= !std::isfinite(To) && std::isfinite(P) && std::isfinite(Q);
  });
  return Left;
}

}  // namespace

TStoredRec PathRec{"TPath", &kestrel::MakeStored<TPath>, nullptr};

namespace {
// Made when the module starts, so that no load is the first to make it (and pay for it).
[[maybe_unused]] const kestrel::StoredForm& PathFormAtStart = PathForm();
}  // namespace

TPath::TPath(std::unique_ptr<TArray> List)
    : Markers(std::move(List)), Current(0), Next(1), Elapsed(0) {}

TPath::~TPath() = default;

// The path's stored form, read, written and copied by its interpreters. Load destroys an old
// list before it reads; Assign copies first, so Source may be the path itself.
void TPath::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, PathForm()); }

void TPath::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, PathForm()); }

void TPath::Assign(const TStoredObj& Source) {
  if (const auto* Src = dynamic_cast<const TPath*>(&Source))
    kestrel::AssignParts(*Src, *this, PathForm());
}

const char* TPath::ClassName() const { return "TPath"; }

bool TPath::TargetIsShape(const TSceneObj& Target) {
  // A class is one type_info object for as long as its module is loaded, so its address
  // identifies the class; another address (another class, or the same class seen through
  // another module's type_info) only costs one more cast. The object model is single
  // inheritance, so a TShape found by dynamic_cast lies at the target's own address.
  const std::type_info& Type = typeid(Target);
  if (&Type != TargetType_) {
    TargetShape_ = dynamic_cast<const TShape*>(&Target) != nullptr;
    TargetType_ = &Type;
  }
  return TargetShape_;
}

void TPath::Step(float Dt) {
  TSceneObj* Obj = Target;
  const TArray* List = Markers.get();
  if (!Obj || !List || List->Count <= 0 || List->ItemSize != kMarkerSize) return;
  const int32_t Count = List->Count;
  // Only a damaged stream, or a list of one point from the list constructor, puts an index
  // outside the list; once inside, the advance below keeps it there.
  if (Current < 0 || Current >= Count) Current = 0;
  if (Next < 0 || Next >= Count) Next = 0;

  // The records are read in place rather than copied out: a 100-byte copy on the stack read
  // back at other offsets stalls store-to-load forwarding and costs several times the
  // arithmetic. Nothing Step writes lies inside the list, so reading in place sees exactly
  // what the copies would hold.
  const auto* Points = reinterpret_cast<const TMarker*>(List->Data.get());
  int32_t From = Current;
  int32_t Toward = Next;
  float Now = Elapsed + Dt;
  const float LeftTime = Points[From].Time;
  if (Now >= LeftTime) {  // false for a NaN on either side: no advance
    From = From + 1 < Count ? From + 1 : 0;
    Toward = Toward + 1 < Count ? Toward + 1 : 0;
    Now = Now - LeftTime;
  }
  Current = From;
  Next = Toward;
  Elapsed = Now;

  const TMarker& A = Points[From];
  const TMarker& B = Points[Toward];
  // A target other than a shape has no Scale: its scale is worked out and dropped.
  TVector3D Dropped;
  TVector3D& Scale = TargetIsShape(*Obj) ? static_cast<TShape*>(Obj)->Scale : Dropped;
  const auto ShowNext = [&] {
    EachField(*Obj, Scale, A, B, [](float& To, float, float Q) { To = Q; });
  };
  // The weight is rounded to single first. It is not finite for a point without travel time
  // (infinite, or NaN with nothing elapsed), for one so short that the quotient overflows
  // (0.5 / 1e-40), and for a NaN Elapsed or Time: the fields would then be infinite or NaN, so
  // the target shows the next point as it is. A point of no or so short a time is left at the
  // next Step that reaches its time.
  const float Weight = Now / A.Time;
  const bool Between = Weight >= 0 && Weight <= 1;  // false for NaN
  if (!Between && !std::isfinite(Weight)) {
    ShowNext();
    return;
  }
  // Each result goes straight into the target. The wide operands are read from memory by
  // the instructions that use them, so a store to the target, which the compiler must
  // assume may lie under A or B, costs no extra load.
  const Wide T = Weight;
  const Wide U = 1 - T;
  EachField(*Obj, Scale, A, B, [U, T](float& To, float P, float Q) { To = Lerp(U, T, P, Q); });
  // A weight from 0 to 1 mixes two finite values into one between them. A finite weight
  // beyond extrapolates, and a large one (a travel time of 1e-40 with 0.016 elapsed gives
  // 1.6e38) takes finite points past the range of a single: such a step shows the next point
  // too, as for a point without travel time. A value that is not finite at a point stays so.
  if (!Between && LeftTheRange(*Obj, Scale, A, B)) ShowNext();
}

void ReleasePathName() { std::string().swap(PathRec.Name); }

// The exported queries. Constants, without side effects; see Kestrel.h.

void GetName(unsigned char* Result) {
  Result[0] = static_cast<unsigned char>(kDisplayName.Size);
  std::memcpy(Result + 1, kDisplayName.Bytes, kDisplayName.Size);
}

int32_t GetMoverKind() { return kPathKind; }

TStoredRec* GetStoredRec() { return &PathRec; }

// ============================================================================================
// End of TPath
// ============================================================================================
