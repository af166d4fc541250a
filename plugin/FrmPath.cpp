// The path mover.
#include "FrmPath.h"

#include <algorithm>
#include <cstring>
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

// The playback state, stored, loaded and copied as one block.
static_assert(kestrel::BlockSizeOf<&TPath::Current, &TPath::Next, &TPath::Elapsed> == 12);

constexpr kestrel::Cp1251Literal kDisplayName{"Произвольный маршрут"};
static_assert(kDisplayName.Size == kestrel::kNameBytes - 1);

constexpr int32_t kPathKind = 0;

// One component: (1 - t) * a + t * b with U = 1 - t, both in double, rounded once.
inline float Lerp(double U, double T, float A, float B) {
  return static_cast<float>(U * A + T * B);
}

}  // namespace

TStoredRec PathRec{"TPath", &kestrel::MakeStored<TPath>, nullptr};

const std::vector<kestrel::BlockField>& kestrel::MarkerFields() {
  using kestrel::FieldType;
  static const std::vector<BlockField> Fields = {
      {"Position", FieldType::Float, offsetof(TMarker, Position), 3},
      {"Center", FieldType::Float, offsetof(TMarker, Center), 3},
      {"Scale", FieldType::Float, offsetof(TMarker, Scale), 3},
      {"Rotation", FieldType::Float, offsetof(TMarker, Rotation), 3},
      {"Time", FieldType::Float, offsetof(TMarker, Time), 1},
      {"NameLength", FieldType::Byte, offsetof(TMarker, NameLength), 1},
      {"Name", FieldType::Bytes, offsetof(TMarker, Name), TMarker::kMaxNameLength},
  };
  return Fields;
}

const kestrel::StoredForm& PathForm() {
  static const kestrel::StoredForm Form(
      "TPath", &MoverForm(),
      {
          kestrel::ListPart<&TPath::Markers>("Markers", "TArray", kMarkerSize,
                                             kestrel::MarkerFields()),
          kestrel::BlockPart<&TPath::Current, &TPath::Next, &TPath::Elapsed>(
              "state", {"Current", "Next", "Elapsed"}),
      });
  return Form;
}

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
  // All twelve results are had before the first store: the target's fields are floats like
  // the records', so a store between the loads would make the compiler read them again.
  TVector3D Position = B.Position;
  TVector3D Center = B.Center;
  TVector3D Scale = B.Scale;
  TVector3D Rotation = B.Rotation;
  // A point without travel time is left at once, so the target shows the next point as it
  // is: the weight would be infinite, or NaN with nothing elapsed, and so would the fields.
  if (A.Time != 0) {
    const double T = Now / A.Time;  // the quotient is rounded to single first
    const double U = 1.0 - T;
    const auto Mix = [U, T](const TVector3D& P, const TVector3D& Q) -> TVector3D {
      return {Lerp(U, T, P.X, Q.X), Lerp(U, T, P.Y, Q.Y), Lerp(U, T, P.Z, Q.Z)};
    };
    Position = Mix(A.Position, B.Position);
    Center = Mix(A.Center, B.Center);
    Scale = Mix(A.Scale, B.Scale);
    Rotation = Mix(A.Rotation, B.Rotation);
  }

  Obj->Position = Position;
  Obj->Center = Center;
  if (TargetIsShape(*Obj)) static_cast<TShape*>(Obj)->Scale = Scale;
  Obj->RotX = Rotation.X;
  Obj->RotY = Rotation.Y;
  Obj->RotZ = Rotation.Z;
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
