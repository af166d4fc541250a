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

namespace {

static_assert(std::endian::native == std::endian::little,
              "the stored blocks are written as the fields lie in memory");

template <class T>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
  using Type = T;
};

// A fixed block of plain fields, moved through a stream as one transfer: the fields one after
// another in the order given, each in its in-memory (little-endian) form, with no padding
// between them. Fields lists the data members; all must be trivially copyable.
template <auto... Fields>
struct StoredBlock {
  static constexpr std::size_t Size = (sizeof(typename MemberType<decltype(Fields)>::Type) + ...);
  static_assert((std::is_trivially_copyable_v<typename MemberType<decltype(Fields)>::Type> && ...));
  using Bytes = std::array<std::byte, Size>;

  template <class Obj>
  static Bytes Pack(const Obj& O) {
    Bytes B{};
    std::size_t At = 0;
    ((std::memcpy(B.data() + At, &(O.*Fields), sizeof(O.*Fields)), At += sizeof(O.*Fields)), ...);
    return B;
  }
  template <class Obj>
  static void Unpack(const Bytes& B, Obj& O) {
    std::size_t At = 0;
    ((std::memcpy(&(O.*Fields), B.data() + At, sizeof(O.*Fields)), At += sizeof(O.*Fields)), ...);
  }

  template <class Obj>
  static void Write(TStoreFile& F, const Obj& O) {
    const Bytes B = Pack(O);
    WriteBlock(F, B.data(), static_cast<int32_t>(Size));
  }
  // Bytes the stream does not deliver keep the value their fields had.
  template <class Obj>
  static void Read(TStoreFile& F, Obj& O) {
    Bytes B = Pack(O);
    ReadBlock(F, B.data(), static_cast<int32_t>(Size));
    Unpack(B, O);
  }
  template <class Obj>
  static void Copy(const Obj& From, Obj& To) {
    ((To.*Fields = From.*Fields), ...);
  }
};

// Position .. Flags of a scene object.
using PlacementBlock = StoredBlock<&TSceneObj::Position, &TSceneObj::Center, &TSceneObj::RotX,
                                   &TSceneObj::RotY, &TSceneObj::RotZ, &TSceneObj::Flags>;
static_assert(PlacementBlock::Size == 37);

using LightBlock = StoredBlock<&TLight::LightParams>;
static_assert(LightBlock::Size == 72);

// Ambient .. Scale of a shape.
using MaterialBlock =
    StoredBlock<&TShape::Ambient, &TShape::Diffuse, &TShape::Specular, &TShape::Emission,
                &TShape::Shininess, &TShape::Opacity, &TShape::Scale>;
static_assert(MaterialBlock::Size == 84);

using FacetBlock = StoredBlock<&TFacet::Normal, &TFacet::Flat>;
static_assert(FacetBlock::Size == 13);

using CameraBlock = StoredBlock<&TCamera::Near, &TCamera::Far, &TCamera::FieldOfView,
                                &TCamera::Position, &TCamera::Reserved, &TCamera::Aux,
                                &TCamera::Width, &TCamera::Height, &TCamera::Flag>;
static_assert(CameraBlock::Size == 81);

// The source of Assign is of the object's own class by contract. A registry record that names
// a foreign class could still break that, so the copy of a class's own fields is skipped then
// rather than read from an object that does not have them.
template <class T>
const T* SameClass(const TStoredObj& Source) {
  return dynamic_cast<const T*>(&Source);
}

std::string CapName(const std::string& Name) {
  return Name.substr(0, std::min(Name.size(), TSceneObj::kMaxNameLength));
}

// Name := the first 255 bytes of From. When memory for them cannot be had the name is left
// empty: a copy goes on without it rather than fail as a whole.
void CopyName(std::string& Name, const std::string& From) noexcept {
  try {
    Name.assign(From, 0, TSceneObj::kMaxNameLength);
  } catch (const std::bad_alloc&) {
    Name.clear();
  }
}

// Copies the first bytes of item Index, at most Size, into Out; outside 0 .. Count - 1 nothing.
void CopyItemPrefix(const TArray& A, int32_t Index, void* Out, std::size_t Size) {
  if (Index < 0 || Index >= A.Count || A.ItemSize <= 0 || !A.Data) return;
  std::memcpy(Out, A.Data.get() + int64_t{Index} * A.ItemSize,
              std::min(static_cast<std::size_t>(A.ItemSize), Size));
}

}  // namespace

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

void TSceneObj::Load(TStoreFile& F) {
  PlacementBlock::Read(F, *this);
  // The reader keeps the string within the bytes left in the file; only the cut is ours.
  ReadString(F, Name);
  if (Name.size() > kMaxNameLength) {
    Name.resize(kMaxNameLength);
    Name.shrink_to_fit();
  }
  Mover = ReadObject(F);
  SetFlag(FlagSelected, false);
}

void TSceneObj::Save(TStoreFile& F) const {
  PlacementBlock::Write(F, *this);
  WriteString(F, Name.size() > kMaxNameLength ? CapName(Name) : Name);
  WriteObject(F, Mover.get());
}

void TSceneObj::Assign(const TStoredObj& Source) {
  const auto* S = SameClass<TSceneObj>(Source);
  if (!S) return;
  PlacementBlock::Copy(*S, *this);
  CopyName(Name, S->Name);
  Mover = CloneObject(S->Mover.get());
}

const char* TSceneObj::ClassName() const { return "TSceneObj"; }

// --- TLight -----------------------------------------------------------------------------------

void TLight::Load(TStoreFile& F) {
  TSceneObj::Load(F);
  LightBlock::Read(F, *this);
}

void TLight::Save(TStoreFile& F) const {
  TSceneObj::Save(F);
  LightBlock::Write(F, *this);
}

void TLight::Assign(const TStoredObj& Source) {
  TSceneObj::Assign(Source);
  if (const auto* S = SameClass<TLight>(Source)) LightBlock::Copy(*S, *this);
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
  Vertices = kestrel::TakeAs<TVectorArray>(ReadObject(F));
  Normals = kestrel::TakeAs<TVectorArray>(ReadObject(F));
  Facets = kestrel::TakeAs<TContainer>(ReadObject(F));
  MaterialBlock::Read(F, *this);
}

void TShape::Save(TStoreFile& F) const {
  TSceneObj::Save(F);
  WriteObject(F, Vertices.get());
  WriteObject(F, Normals.get());
  WriteObject(F, Facets.get());
  MaterialBlock::Write(F, *this);
}

void TShape::Assign(const TStoredObj& Source) {
  TSceneObj::Assign(Source);
  const auto* S = SameClass<TShape>(Source);
  if (!S) return;
  Vertices = kestrel::TakeAs<TVectorArray>(CloneObject(S->Vertices.get()));
  Normals = kestrel::TakeAs<TVectorArray>(CloneObject(S->Normals.get()));
  Facets = kestrel::TakeAs<TContainer>(CloneObject(S->Facets.get()));
  MaterialBlock::Copy(*S, *this);
}

const char* TShape::ClassName() const { return "TShape"; }

// --- TMover -----------------------------------------------------------------------------------

void TMover::Step(float) {}

const char* TMover::ClassName() const { return "TMover"; }

// --- TFacet -----------------------------------------------------------------------------------

void TFacet::Load(TStoreFile& F) {
  Indices = kestrel::TakeAs<TIntArray>(ReadObject(F));
  FacetBlock::Read(F, *this);
}

void TFacet::Save(TStoreFile& F) const {
  WriteObject(F, Indices.get());
  FacetBlock::Write(F, *this);
}

void TFacet::Assign(const TStoredObj& Source) {
  const auto* S = SameClass<TFacet>(Source);
  if (!S) return;
  Indices = kestrel::TakeAs<TIntArray>(CloneObject(S->Indices.get()));
  FacetBlock::Copy(*S, *this);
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

void TCamera::Load(TStoreFile& F) { CameraBlock::Read(F, *this); }

void TCamera::Save(TStoreFile& F) const { CameraBlock::Write(F, *this); }

void TCamera::Assign(const TStoredObj& Source) {
  if (const auto* S = SameClass<TCamera>(Source)) CameraBlock::Copy(*S, *this);
}

const char* TCamera::ClassName() const { return "TCamera"; }

// --- TScene -----------------------------------------------------------------------------------

TScene::~TScene() {
  kestrel::Dispose(First);
  kestrel::Dispose(Second);
}

void TScene::Load(TStoreFile& F) {
  First = ReadObject(F);
  Second = ReadObject(F);
}

void TScene::Save(TStoreFile& F) const {
  WriteObject(F, First.get());
  WriteObject(F, Second.get());
}

void TScene::Assign(const TStoredObj& Source) {
  const auto* S = SameClass<TScene>(Source);
  if (!S) return;
  First = CloneObject(S->First.get());
  Second = CloneObject(S->Second.get());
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
}

void ReleaseSceneNames() {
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

float TextToNum(std::string_view Text, float Min, float Max) {
  float Value = 0.0f;
  if (!ReadNumber(Text, Value)) return Min;
  if (!(Value >= Min)) return Min;  // below Min, or NaN
  if (Value > Max) return Max;
  return Value;
}
