// SPDX-License-Identifier: Apache-2.0
#include "Scene3D.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <type_traits>

#include "Stored.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "the stored blocks are written as the fields lie in memory");

using kestrel::BlockPart;
using kestrel::ObjectPart;
using kestrel::StringPart;
using kestrel::TypedPart;

// The source of Assign is of the object's own class by contract. A registry record that names
// a foreign class could still break that, so the copy of a class's own fields is skipped then
// rather than read from an object that does not have them.
template <class T>
const T* SameClass(const TStoredObj& Source) {
  return dynamic_cast<const T*>(&Source);
}

// Copies the first bytes of item Index, at most Size, into Out; outside 0 .. Count - 1 nothing.
void CopyItemPrefix(const TArray& A, int32_t Index, void* Out, std::size_t Size) {
  if (Index < 0 || Index >= A.Count || A.ItemSize <= 0 || !A.Data) return;
  std::memcpy(Out, A.Data.get() + int64_t{Index} * A.ItemSize,
              std::min(static_cast<std::size_t>(A.ItemSize), Size));
}

}  // namespace

// --- Stored forms -----------------------------------------------------------------------------

const kestrel::StoredForm& kestrel::SceneObjForm() {
  static const kestrel::StoredForm Form(
      "TSceneObj", nullptr,
      {
          kestrel::ClearOnLoad(
              BlockPart<&TSceneObj::Position, &TSceneObj::Center, &TSceneObj::RotX,
                        &TSceneObj::RotY, &TSceneObj::RotZ, &TSceneObj::Flags>(
                  "placement", {"Position", "Center", "RotX", "RotY", "RotZ", "Flags"}),
              "Flags", FlagSelected),
          StringPart<&TSceneObj::Name>("Name", TSceneObj::kMaxNameLength),
          ObjectPart<&TSceneObj::Mover>("Mover"),
      });
  return Form;
}

const kestrel::StoredForm& kestrel::LightForm() {
  static const kestrel::StoredForm Form(
      "TLight", &kestrel::SceneObjForm(),
      {BlockPart<&TLight::LightParams>("light", {"LightParams"})});
  return Form;
}

const kestrel::StoredForm& kestrel::ShapeForm() {
  static const kestrel::StoredForm Form(
      "TShape", &kestrel::SceneObjForm(),
      {
          TypedPart<&TShape::Vertices>("Vertices", "TVectorArray"),
          TypedPart<&TShape::Normals>("Normals", "TVectorArray"),
          TypedPart<&TShape::Facets>("Facets", "TContainer"),
          BlockPart<&TShape::Ambient, &TShape::Diffuse, &TShape::Specular, &TShape::Emission,
                    &TShape::Shininess, &TShape::Opacity, &TShape::Scale>(
              "material",
              {"Ambient", "Diffuse", "Specular", "Emission", "Shininess", "Opacity", "Scale"}),
      });
  return Form;
}

const kestrel::StoredForm& kestrel::FacetForm() {
  static const kestrel::StoredForm Form(
      "TFacet", nullptr,
      {
          TypedPart<&TFacet::Indices>("Indices", "TIntArray"),
          BlockPart<&TFacet::Normal, &TFacet::Flat>("facet", {"Normal", "Flat"}),
      });
  return Form;
}

const kestrel::StoredForm& kestrel::CameraForm() {
  static const kestrel::StoredForm Form(
      "TCamera", nullptr,
      {BlockPart<&TCamera::Near, &TCamera::Far, &TCamera::FieldOfView, &TCamera::Position,
                 &TCamera::Reserved, &TCamera::Aux, &TCamera::Width, &TCamera::Height,
                 &TCamera::Flag>("camera", {"Near", "Far", "FieldOfView", "Position", "Reserved",
                                            "Aux", "Width", "Height", "Flag"})});
  return Form;
}

const kestrel::StoredForm& kestrel::SceneForm() {
  static const kestrel::StoredForm Form(
      "TScene", nullptr,
      {ObjectPart<&TScene::First>("First"), ObjectPart<&TScene::Second>("Second")});
  return Form;
}

const kestrel::StoredForm& kestrel::IntArrayForm() {
  static const kestrel::StoredForm Form(
      "TIntArray", nullptr,
      {kestrel::ArrayBodyPart(sizeof(int32_t), {{"Value", kestrel::FieldType::Int32, 0, 1}})});
  return Form;
}

const kestrel::StoredForm& kestrel::VectorArrayForm() {
  static const kestrel::StoredForm Form(
      "TVectorArray", nullptr,
      {kestrel::ArrayBodyPart(sizeof(TVector3D), {{"Value", kestrel::FieldType::Float, 0, 3}})});
  return Form;
}

const kestrel::StoredForm& kestrel::MoverForm() {
  static const kestrel::StoredForm Form("TMover", nullptr, {});
  return Form;
}

// The block sizes of the stored forms.
static_assert(kestrel::BlockSizeOf<&TSceneObj::Position, &TSceneObj::Center, &TSceneObj::RotX,
                                   &TSceneObj::RotY, &TSceneObj::RotZ, &TSceneObj::Flags> == 37);
static_assert(kestrel::BlockSizeOf<&TLight::LightParams> == 72);
static_assert(
    kestrel::BlockSizeOf<&TShape::Ambient, &TShape::Diffuse, &TShape::Specular, &TShape::Emission,
                         &TShape::Shininess, &TShape::Opacity, &TShape::Scale> == 84);
static_assert(kestrel::BlockSizeOf<&TFacet::Normal, &TFacet::Flat> == 13);
static_assert(kestrel::BlockSizeOf<&TCamera::Near, &TCamera::Far, &TCamera::FieldOfView,
                                   &TCamera::Position, &TCamera::Reserved, &TCamera::Aux,
                                   &TCamera::Width, &TCamera::Height, &TCamera::Flag> == 81);

// --- TIntArray, TVectorArray ------------------------------------------------------------------

TIntArray::TIntArray() : TArray(sizeof(int32_t)) {}

int32_t TIntArray::GetInt(int32_t Index) const {
  int32_t Value = 0;
  CopyItemPrefix(*this, Index, &Value, sizeof Value);
  return Value;
}

const char* TIntArray::ClassName() const { return "TIntArray"; }

TVectorArray::TVectorArray() : TArray(sizeof(TVector3D)) {}

void TVectorArray::GetVector(int32_t Index, TVector3D& V) const {
  CopyItemPrefix(*this, Index, &V, sizeof V);
}

const char* TVectorArray::ClassName() const { return "TVectorArray"; }

// --- TSceneObj --------------------------------------------------------------------------------

void TSceneObj::SetFlag(uint8_t Mask, bool On) {
  Flags = On ? static_cast<uint8_t>(Flags | Mask) : static_cast<uint8_t>(Flags & ~Mask);
}

bool TSceneObj::TestFlag(uint8_t Mask) const { return (Flags & Mask) != 0; }

TSceneObj::~TSceneObj() { kestrel::Dispose(Mover); }

void TSceneObj::Draw() {}

// The form clears FlagSelected on Load and keeps the name to its cap both ways.
void TSceneObj::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, kestrel::SceneObjForm()); }

void TSceneObj::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, kestrel::SceneObjForm()); }

void TSceneObj::Assign(const TStoredObj& Source) {
  if (const auto* S = SameClass<TSceneObj>(Source))
    kestrel::AssignParts(*S, *this, kestrel::SceneObjForm());
}

const char* TSceneObj::ClassName() const { return "TSceneObj"; }

// --- TLight -----------------------------------------------------------------------------------

void TLight::Load(TStoreFile& F) {
  TSceneObj::Load(F);
  kestrel::LoadParts(F, *this, kestrel::LightForm());
}

void TLight::Save(TStoreFile& F) const {
  TSceneObj::Save(F);
  kestrel::SaveParts(F, *this, kestrel::LightForm());
}

void TLight::Assign(const TStoredObj& Source) {
  TSceneObj::Assign(Source);
  if (const auto* S = SameClass<TLight>(Source))
    kestrel::AssignParts(*S, *this, kestrel::LightForm());
}

const char* TLight::ClassName() const { return "TLight"; }

// --- TShape -----------------------------------------------------------------------------------

TShape::~TShape() {
  kestrel::Dispose(Vertices);
  kestrel::Dispose(Normals);
  kestrel::Dispose(Facets);
}

void TShape::Load(TStoreFile& F) {
  TSceneObj::Load(F);
  kestrel::LoadParts(F, *this, kestrel::ShapeForm());
}

void TShape::Save(TStoreFile& F) const {
  TSceneObj::Save(F);
  kestrel::SaveParts(F, *this, kestrel::ShapeForm());
}

void TShape::Assign(const TStoredObj& Source) {
  TSceneObj::Assign(Source);
  if (const auto* S = SameClass<TShape>(Source))
    kestrel::AssignParts(*S, *this, kestrel::ShapeForm());
}

const char* TShape::ClassName() const { return "TShape"; }

// --- TMover -----------------------------------------------------------------------------------

void TMover::Step(float) {}

const char* TMover::ClassName() const { return "TMover"; }

// --- TFacet -----------------------------------------------------------------------------------

void TFacet::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, kestrel::FacetForm()); }

void TFacet::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, kestrel::FacetForm()); }

void TFacet::Assign(const TStoredObj& Source) {
  if (const auto* S = SameClass<TFacet>(Source))
    kestrel::AssignParts(*S, *this, kestrel::FacetForm());
}

const char* TFacet::ClassName() const { return "TFacet"; }

// --- TCamera ----------------------------------------------------------------------------------

TCamera::TCamera() { SetDefaults(); }

void TCamera::SetDefaults() {
  FieldOfView = 90.0f;
  Near = 0.1f;
  Far = 1000.0f;
  SetVector(Position, 0, 0, 0);
  SetVector(Aux, 0, 0, 0);
  Width = 640;
  Height = 480;
  Flag = 0;
}

void TCamera::MoveBy(float DX, float DY, float DZ) { AddXYZ(Position, DX, DY, DZ); }

void TCamera::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, kestrel::CameraForm()); }

void TCamera::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, kestrel::CameraForm()); }

void TCamera::Assign(const TStoredObj& Source) {
  if (const auto* S = SameClass<TCamera>(Source))
    kestrel::AssignParts(*S, *this, kestrel::CameraForm());
}

const char* TCamera::ClassName() const { return "TCamera"; }

// --- TScene -----------------------------------------------------------------------------------

TScene::~TScene() {
  kestrel::Dispose(First);
  kestrel::Dispose(Second);
}

void TScene::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, kestrel::SceneForm()); }

void TScene::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, kestrel::SceneForm()); }

void TScene::Assign(const TStoredObj& Source) {
  if (const auto* S = SameClass<TScene>(Source))
    kestrel::AssignParts(*S, *this, kestrel::SceneForm());
}

const char* TScene::ClassName() const { return "TScene"; }

// --- Registration -----------------------------------------------------------------------------

namespace {

// The seven records in the order of registration (the last one registered is found first).
// Made on first use, so that a registration from another unit's start-up never meets records
// that are not constructed yet.
std::array<TStoredRec, 7>& SceneRecords() {
  static std::array<TStoredRec, 7> Records{{
      {"TCamera", &kestrel::MakeStored<TCamera>, nullptr},
      {"TLight", &kestrel::MakeStored<TLight>, nullptr},
      {"TIntArray", &kestrel::MakeStored<TIntArray>, nullptr},
      {"TVectorArray", &kestrel::MakeStored<TVectorArray>, nullptr},
      {"TFacet", &kestrel::MakeStored<TFacet>, nullptr},
      {"TShape", &kestrel::MakeStored<TShape>, nullptr},
      {"TScene", &kestrel::MakeStored<TScene>, nullptr},
  }};
  return Records;
}

}  // namespace

void RegisterSceneClasses() {
  for (TStoredRec& Rec : SceneRecords()) RegisterStoredClass(Rec);
  for (const kestrel::StoredForm* Form :
       {&kestrel::CameraForm(), &kestrel::LightForm(), &kestrel::IntArrayForm(),
        &kestrel::VectorArrayForm(), &kestrel::FacetForm(), &kestrel::ShapeForm(),
        &kestrel::SceneForm(), &kestrel::MoverForm()})
    kestrel::AddStoredForm(*Form);
}

bool kestrel::IsLibraryClass(std::string_view Class) {
  if (Class == kestrel::ArrayForm().Class || Class == kestrel::ContainerForm().Class) return true;
  for (const TStoredRec& Rec : SceneRecords())
    if (Rec.Name == Class) return true;
  return false;
}

void kestrel::ReleaseSceneNames() {
  auto& Records = SceneRecords();
  for (auto Rec = Records.rbegin(); Rec != Records.rend(); ++Rec) std::string().swap(Rec->Name);
}

// --- Numeric text -----------------------------------------------------------------------------

std::string NumToText(float Value) {
  if (std::isnan(Value)) return "nan";
  if (std::isinf(Value)) return Value < 0 ? "-inf" : "inf";
  // A finite single is a binary fraction with at most 149 digits after the point, so with 149
  // digits to_chars writes its exact value and rounds nothing; we round that text ourselves,
  // halves away from zero, which the standard formatting (halves to even) would not do.
  constexpr int kExactDigits = 149;
  char Buffer[1 + 39 + 1 + kExactDigits + 8];  // sign, integer digits of FLT_MAX, ".", fraction
  const auto Result = std::to_chars(std::begin(Buffer), std::end(Buffer), std::fabs(Value),
                                    std::chars_format::fixed, kExactDigits);
  const std::string_view Exact(Buffer, static_cast<std::size_t>(Result.ptr - Buffer));
  const std::size_t Dot = Exact.find('.');

  // The value in hundredths, truncated, as decimal digits; then rounded up when the rest is
  // at least one half.
  std::string Hundredths(Exact.substr(0, Dot));
  Hundredths += Exact.substr(Dot + 1, 2);
  if (Exact[Dot + 3] >= '5') {
    std::size_t I = Hundredths.size();
    while (I > 0 && Hundredths[I - 1] == '9') Hundredths[--I] = '0';
    if (I == 0) {
      Hundredths.insert(Hundredths.begin(), '1');
    } else {
      ++Hundredths[I - 1];
    }
  }

  std::string Text = std::signbit(Value) ? "-" : "";
  Text.append(Hundredths, 0, Hundredths.size() - 2);
  Text += '.';
  Text.append(Hundredths, Hundredths.size() - 2, 2);
  return Text;
}

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Reads Text by the grammar of TextToNum into Value; false when Text is not a number.
bool ReadNumber(std::string_view Text, float& Value) {
  const std::size_t N = Text.size();
  std::size_t I = 0;
  while (I < N && Text[I] == ' ') ++I;
  bool Negative = false;
  if (I < N && (Text[I] == '+' || Text[I] == '-')) {
    Negative = Text[I] == '-';
    ++I;
  }
  const std::size_t NumberStart = I;

  // Mantissa: digits, optionally "." and digits. The power of ten of its first nonzero digit
  // tells overflow from underflow below.
  bool Nonzero = false;
  int64_t LeadPower = 0;
  const std::size_t IntStart = I;
  while (I < N && IsDigit(Text[I])) ++I;
  for (std::size_t K = IntStart; K < I && !Nonzero; ++K) {
    Nonzero = Text[K] != '0';
    LeadPower = static_cast<int64_t>(I - K) - 1;
  }
  std::size_t Digits = I - IntStart;
  bool HasDot = false;
  if (I < N && Text[I] == '.') {
    HasDot = true;
    const std::size_t FracStart = ++I;
    while (I < N && IsDigit(Text[I])) ++I;
    for (std::size_t K = FracStart; K < I && !Nonzero; ++K) {
      Nonzero = Text[K] != '0';
      LeadPower = -static_cast<int64_t>(K - FracStart) - 1;
    }
    Digits += I - FracStart;
  }
  // A mantissa needs a digit or the "."; nothing at all (blanks only, a lone sign, or an
  // exponent straight after the sign) is not a number.
  if (Digits == 0 && !HasDot) return false;

  int64_t Exponent = 0;
  if (I < N && (Text[I] == 'e' || Text[I] == 'E')) {
    ++I;
    bool ExpNegative = false;
    if (I < N && (Text[I] == '+' || Text[I] == '-')) {
      ExpNegative = Text[I] == '-';
      ++I;
    }
    const std::size_t ExpStart = I;
    while (I < N && IsDigit(Text[I])) {
      // Saturated: far beyond any single, and safe from overflow.
      Exponent = std::min<int64_t>(Exponent * 10 + (Text[I] - '0'), int64_t{1} << 40);
      ++I;
    }
    if (I == ExpStart) return false;
    if (ExpNegative) Exponent = -Exponent;
  }
  if (I != N) return false;

  float Magnitude = 0.0f;
  if (Digits > 0) {
    // from_chars takes neither blanks nor "+", so it gets the unsigned number behind the sign.
    const char* First = Text.data() + NumberStart;
    const char* Last = Text.data() + N;
    const auto Result = std::from_chars(First, Last, Magnitude, std::chars_format::general);
    if (Result.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone out of range; a number of magnitude 1 or more can
      // only have overflowed, a smaller one only underflowed.
      Magnitude = LeadPower + Exponent >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (Result.ec != std::errc{} || Result.ptr != Last) {
      return false;  // not reached for text the grammar above accepted
    }
  }
  Value = Negative ? -Magnitude : Magnitude;
  return true;
}

}  // namespace

bool kestrel::IsNumberText(std::string_view Text) {
  float Value = 0.0f;
  return ReadNumber(Text, Value);
}

float TextToNum(std::string_view Text, float Min, float Max) {
  float Value = 0.0f;
  if (!ReadNumber(Text, Value)) return Min;
  if (!(Value >= Min)) return Min;  // below Min, or NaN
  if (Value > Max) return Max;
  return Value;
}
