// SPDX-License-Identifier: Apache-2.0
// Stored forms: what the payload of each stored class holds, declared once as data beside the
// class, and the interpreters of that description: Load, Save and Assign of the classes, a walk
// of a stream with handlers (the inspector and checks of a host), and the skip of a branch that
// the reader refuses.
//
// Declaring a form (in the class's source file, once):
//
//   const kestrel::StoredForm& FacetForm() {
//     static const kestrel::StoredForm Form("TFacet", nullptr, {
//         kestrel::TypedPart<&TFacet::Indices>("Indices", "TIntArray"),
//         kestrel::BlockPart<&TFacet::Normal, &TFacet::Flat>("block", {"Normal", "Flat"}),
//     });
//     return Form;
//   }
//   void TFacet::Load(TStoreFile& F) { kestrel::LoadParts(F, *this, FacetForm()); }
//   void TFacet::Save(TStoreFile& F) const { kestrel::SaveParts(F, *this, FacetForm()); }
//   void TFacet::Assign(const TStoredObj& S) {  // Source is a TFacet by Assign's contract
//     if (dynamic_cast<const TFacet*>(&S)) kestrel::AssignParts(S, *this, FacetForm());
//   }
//
// and making it known by class name (RegisterCoreClasses and RegisterSceneClasses do it for
// theirs; a host adds the path's with AddStoredForm(PathForm())).
//
// Walking a stream (reads it once, front to back, makes no objects; memory is bounded by the
// nesting depth, whatever the file's size):
//
//   struct Printer : kestrel::WalkHandler {
//     void BeginFrame(const kestrel::FrameEvent& E) override { ... }
//     void Field(const kestrel::FieldEvent& E) override { ... }
//     void Problem(const kestrel::ProblemEvent& E) override { ... }
//   } P;
//   kestrel::WalkOutcome R = kestrel::WalkObject(F, P);  // R.End: where reading ended
//
// The walk reports every problem the loader reports, with the loader's own text in
// ProblemEvent::Report, in the same order, and ends where ReadObject ends. What the loader
// takes without a report but changes (a negative length read as empty, a name cut to its cap,
// a selection bit cleared, a negative count read as 0) comes with Normalised set, on the field,
// frame, array or slots event. What the walk cannot know is what the loader meets in memory: a
// factory that gives null, memory that runs out. A registered class without a known form
// (a host's own) is a NoForm problem, and the walk goes no further. A frame beyond the nesting
// bound (counted per module, as WalkRules say which module reads what) is one TooDeep problem;
// its whole branch is read past, as the loader reads it past.
//
// Loading with the same events: ReadObjectObserved(F, Handler) is ReadObject that tells the
// handler every frame, field and array as the real load reads it, in one pass, and every report
// of this module's loader as a problem (the report still goes to the error box as always). So a
// host learns in the same pass what the loader takes silently: fields cut short (Missing),
// normalised ones, and, by asking after the load, bytes after the root frame. Frames whose
// payload another module's code reads (a path, whose Load is the plug-in's) come as frames only:
// their inside, and its reports, are that module's.
//
// Problem offsets: the walk gives the start of the part being read; an observed load gives the
// stream's position when the report was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Core.h"
#include "Cxx20.h"

namespace kestrel {

// --- the description ------------------------------------------------------------------------

// The element type of a plain field.
enum class FieldType : uint8_t {
  Float,  // IEEE binary32
  Int32,  // two's complement
  Byte,   // unsigned
  Bytes,  // raw, shown as they are
};

// What a plain field of type T is made of. Specialise it for a struct of floats (TVector3D).
template <class T, class = void>
struct FieldLayout {
  static constexpr FieldType Type = FieldType::Bytes;
  static constexpr uint32_t Count = sizeof(T);
};
template <>
struct FieldLayout<float> {
  static constexpr FieldType Type = FieldType::Float;
  static constexpr uint32_t Count = 1;
};
template <>
struct FieldLayout<int32_t> {
  static constexpr FieldType Type = FieldType::Int32;
  static constexpr uint32_t Count = 1;
};
template <>
struct FieldLayout<uint8_t> {
  static constexpr FieldType Type = FieldType::Byte;
  static constexpr uint32_t Count = 1;
};
template <class E, std::size_t N>
struct FieldLayout<std::array<E, N>, std::enable_if_t<!std::is_same_v<E, uint8_t>>> {
  static constexpr FieldType Type = FieldLayout<E>::Type;
  static constexpr uint32_t Count = FieldLayout<E>::Count * N;
};

// One plain field inside a fixed block.
struct BlockField {
  std::string_view Name;
  FieldType Type;
  uint32_t Offset;  // bytes from the start of the block
  uint32_t Count;   // elements (bytes for FieldType::Bytes)
  // Byte fields: the bits Load clears (a loaded scene object is never selected).
  uint8_t ClearOnLoad = 0;
  uint32_t Size() const;
};

enum class PartKind : uint8_t {
  Block,      // a fixed block of plain fields, one transfer
  String,     // a stream string kept to a cap
  Object,     // an owned object frame of any class
  Typed,      // an owned object frame that must hold a given class (or a class derived from it)
  List,       // an owned frame of exactly Class with items of exactly ItemSize bytes
  ArrayBody,  // Count, ItemSize, the items (the TArray form)
  Slots,      // Count, then that many object frames (the TContainer form)
};

// One part of a payload, with the accessors its interpreters use. Made by the functions below.
struct Part {
  PartKind Kind;
  std::string_view Name;           // the field's name ("Mover"); a block's label ("placement")
  std::vector<BlockField> Fields;  // Block: its fields; ArrayBody, List: an item's fields
  uint32_t Size = 0;               // Block: bytes; String: the cap; List, ArrayBody: item bytes
  std::string_view Class;          // Typed, List: the class the field must hold
  // Block: the fields packed into Size bytes, and back.
  void (*Pack)(const TStoredObj&, std::byte*) = nullptr;
  void (*Unpack)(const std::byte*, TStoredObj&) = nullptr;
  void (*CopyBlock)(const TStoredObj&, TStoredObj&) = nullptr;
  // String: the string member.
  std::string* (*Text)(TStoredObj&) = nullptr;
  const std::string* (*ConstText)(const TStoredObj&) = nullptr;
  // Object, Typed, List: the owned object, and taking one in (a Typed or List part refuses an
  // object of another class: it reports and destroys it).
  const TStoredObj* (*Get)(const TStoredObj&) = nullptr;
  void (*Set)(TStoredObj&, std::unique_ptr<TStoredObj>) = nullptr;
};

// A class's stored form: its base's parts (read first), then its own.
class StoredForm {
 public:
  StoredForm(std::string_view Class, const StoredForm* Base, std::vector<Part> Parts);
  std::string_view Class;
  const StoredForm* Base;
  std::vector<Part> Parts;  // this class's own parts
  // Every part in stream order: the bases' first, then Parts.
  std::vector<const Part*> AllParts;
};

// Makes Form findable by its class name in this module (FindStoredForm). The last one added
// for a name is found.
void AddStoredForm(const StoredForm& Form);
const StoredForm* FindStoredForm(std::string_view Class);

namespace detail {

// Whether the first and the last sizeof(Word) of the N bytes at A and B are the same (N is at
// least sizeof(Word) and at most twice it, so the two cover all N).
template <class Word>
bool SameEnds(const char* A, const char* B, std::size_t N) {
  Word A0, A1, B0, B1;
  std::memcpy(&A0, A, sizeof A0);
  std::memcpy(&A1, A + N - sizeof A1, sizeof A1);
  std::memcpy(&B0, B, sizeof B0);
  std::memcpy(&B1, B + N - sizeof B1, sizeof B1);
  return ((A0 ^ B0) | (A1 ^ B1)) == 0;
}

// Copies the first and the last sizeof(Word) of the N bytes at From to To (N as in SameEnds).
template <class Word>
void MoveEnds(unsigned char* To, const unsigned char* From, std::size_t N) {
  Word First, Last;
  std::memcpy(&First, From, sizeof First);
  std::memcpy(&Last, From + N - sizeof Last, sizeof Last);
  std::memcpy(To, &First, sizeof First);
  std::memcpy(To + N - sizeof Last, &Last, sizeof Last);
}

}  // namespace detail

// A == B for class names, without a call for the lengths they have (4 to 16 bytes): a load or
// a walk compares the name of every frame.
inline bool SameName(std::string_view A, std::string_view B) {
  const std::size_t N = A.size();
  if (N != B.size()) return false;
  if (N >= 4 && N < 8) return detail::SameEnds<uint32_t>(A.data(), B.data(), N);
  if (N >= 8 && N <= 16) return detail::SameEnds<uint64_t>(A.data(), B.data(), N);
  return A == B;
}

// std::memcpy of N bytes, for the few bytes of a name, a key, a number or a small array's
// items, whose count is known only at run time: without the call, and without the string
// instruction a compiler may choose, which takes longer to start than such a copy takes.
[[gnu::always_inline]] inline void CopyFew(void* To, const void* From, std::size_t N) {
  auto* T = static_cast<unsigned char*>(To);
  const auto* F = static_cast<const unsigned char*>(From);
  if (N > 16) {
    std::memcpy(T, F, N);
  } else if (N >= 8) {
    detail::MoveEnds<uint64_t>(T, F, N);
  } else if (N >= 4) {
    detail::MoveEnds<uint32_t>(T, F, N);
  } else {
    for (std::size_t I = 0; I < N; ++I) T[I] = F[I];
  }
}

// The forms of TArray and TContainer.
const StoredForm& ArrayForm();
const StoredForm& ContainerForm();

namespace detail {
template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};
template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;
template <auto M>
using TypeOf = typename MemberOf<decltype(M)>::Type;
template <class T>
struct Owned;
template <class T>
struct Owned<std::unique_ptr<T>> {
  using Type = T;
};
// The object of class C that Obj is: the interpreters only ever pass objects of the form's
// class (or a class derived from it), by the contract of Load, Save and Assign.
template <class C>
C& As(TStoredObj& Obj) {
  return static_cast<C&>(Obj);
}
template <class C>
const C& As(const TStoredObj& Obj) {
  return static_cast<const C&>(Obj);
}
}  // namespace detail

// The bytes of a block of the members Ms.
template <auto... Ms>
inline constexpr uint32_t BlockSizeOf = (sizeof(detail::TypeOf<Ms>) + ...);

// The fields of a block of the members Ms, in this order, each as it lies in memory
// (little-endian), with no padding between them; Names names them. For a record stored raw
// (the path's control points) as for a block part.
template <auto... Ms>
std::vector<BlockField> BlockFields(std::initializer_list<std::string_view> Names) {
  static_assert((std::is_trivially_copyable_v<detail::TypeOf<Ms>> && ...));
  std::vector<BlockField> Fields;
  const std::string_view* Name = Names.begin();
  uint32_t At = 0;
  (
      [&] {
        using T = detail::TypeOf<Ms>;
        Fields.push_back({*Name++, FieldLayout<T>::Type, At, FieldLayout<T>::Count});
        At += sizeof(T);
      }(),
      ...);
  return Fields;
}

// A fixed block of the members Ms of a stored class, moved as one transfer (BlockFields).
template <auto... Ms>
Part BlockPart(std::string_view Label, std::initializer_list<std::string_view> Names) {
  using C = std::common_type_t<detail::ClassOf<Ms>...>;
  Part P{PartKind::Block, Label, BlockFields<Ms...>(Names), BlockSizeOf<Ms...>, {}};
  P.Pack = [](const TStoredObj& Obj, std::byte* B) {
    const C& O = detail::As<C>(Obj);
    std::size_t To = 0;
    ((std::memcpy(B + To, &(O.*Ms), sizeof(O.*Ms)), To += sizeof(O.*Ms)), ...);
  };
  P.Unpack = [](const std::byte* B, TStoredObj& Obj) {
    C& O = detail::As<C>(Obj);
    std::size_t From = 0;
    ((std::memcpy(&(O.*Ms), B + From, sizeof(O.*Ms)), From += sizeof(O.*Ms)), ...);
  };
  P.CopyBlock = [](const TStoredObj& From, TStoredObj& To) {
    ((std::memcpy(&(detail::As<C>(To).*Ms), &(detail::As<C>(From).*Ms),
                  sizeof(detail::As<C>(From).*Ms))),
     ...);
  };
  return P;
}

// Marks the byte field Name of a block part: Load clears the bits Mask.
Part ClearOnLoad(Part P, std::string_view Name, uint8_t Mask);

// A stream string kept to its first Cap bytes.
template <auto M>
Part StringPart(std::string_view Name, uint32_t Cap) {
  using C = detail::ClassOf<M>;
  Part P{PartKind::String, Name, {}, Cap, {}};
  P.Text = [](TStoredObj& Obj) { return &(detail::As<C>(Obj).*M); };
  P.ConstText = [](const TStoredObj& Obj) { return &(detail::As<C>(Obj).*M); };
  return P;
}

// An owned object frame of any class (a std::unique_ptr<TStoredObj> member).
template <auto M>
Part ObjectPart(std::string_view Name) {
  using C = detail::ClassOf<M>;
  Part P{PartKind::Object, Name, {}, 0, {}};
  P.Get = [](const TStoredObj& Obj) -> const TStoredObj* { return (detail::As<C>(Obj).*M).get(); };
  P.Set = [](TStoredObj& Obj, std::unique_ptr<TStoredObj> V) {
    detail::As<C>(Obj).*M = std::move(V);
  };
  return P;
}

// An owned object frame that must hold a T (the member is a std::unique_ptr<T>); an object of
// another class is reported ("Объект неверного класса " + its class) and destroyed.
template <auto M>
Part TypedPart(std::string_view Name, std::string_view Class) {
  using C = detail::ClassOf<M>;
  using T = typename detail::Owned<detail::TypeOf<M>>::Type;
  Part P{PartKind::Typed, Name, {}, 0, Class};
  P.Get = [](const TStoredObj& Obj) -> const TStoredObj* { return (detail::As<C>(Obj).*M).get(); };
  P.Set = [](TStoredObj& Obj, std::unique_ptr<TStoredObj> V) {
    detail::As<C>(Obj).*M = TakeAs<T>(std::move(V));
  };
  return P;
}

// Takes Obj as a list of exactly the class Class whose item size is exactly ItemSize, or
// reports why not ("Объект неверного класса " + its class, "Неверный размер элемента
// массива " + its item size) and gives null.
std::unique_ptr<TArray> TakeList(std::unique_ptr<TStoredObj> Obj, std::string_view Class,
                                 int32_t ItemSize);

// An owned frame of exactly the class Class ("TArray") whose items are ItemFields, ItemSize
// bytes each (a std::unique_ptr<TArray> member).
template <auto M>
Part ListPart(std::string_view Name, std::string_view Class, uint32_t ItemSize,
              std::vector<BlockField> ItemFields) {
  using C = detail::ClassOf<M>;
  Part P{PartKind::List, Name, std::move(ItemFields), ItemSize, Class};
  P.Get = [](const TStoredObj& Obj) -> const TStoredObj* { return (detail::As<C>(Obj).*M).get(); };
  // The interpreters check the class and item size (TakeList) before they set it.
  P.Set = [](TStoredObj& Obj, std::unique_ptr<TStoredObj> V) {
    detail::As<C>(Obj).*M = std::unique_ptr<TArray>(static_cast<TArray*>(V.release()));
  };
  return P;
}

// The body of an array of items ItemFields, ItemSize bytes each (empty: raw items); the object
// is the TArray itself.
Part ArrayBodyPart(uint32_t ItemSize, std::vector<BlockField> ItemFields);
// The body of a container; the object is the TContainer itself.
Part SlotsPart();

// --- the interpreters -----------------------------------------------------------------------

// Each runs the parts of Form itself, not those of its base: a class's operation calls its
// base's first (the contract of Load, Save and Assign), then these.
void LoadParts(TStoreFile& F, TStoredObj& Obj, const StoredForm& Form);
void SaveParts(TStoreFile& F, const TStoredObj& Obj, const StoredForm& Form);
// Copies the parts from Source, which is of Form's class by the contract of Assign (a Source of
// another class copies nothing).
void AssignParts(const TStoredObj& Source, TStoredObj& Obj, const StoredForm& Form);

// --- walking a stream -----------------------------------------------------------------------

// Which module's code reads a frame: a host's registry and its depth, or a plug-in's. Modules
// are numbered by the walk's rules; 0 is the one that starts the walk.
using ModuleId = int;

// How a frame was read.
enum class FrameFate : uint8_t {
  Null,          // a null frame (length 0, or negative: Normalised)
  Read,          // made and its payload read
  Unregistered,  // no record of the reading module matches: the payload is left unread
  TooDeep,       // beyond the nesting bound: refused, the whole branch is read past
  NoForm,        // registered, but no stored form is known: nothing after it can be followed
};

struct FrameEvent {
  int64_t Offset;          // the class name's length field
  int64_t PayloadOffset;   // the first byte after the name
  std::string_view Field;  // the part that holds it; "" for the root and container slots
  const Part* Holder;      // that part (an Object, Typed or List part), or null
  int32_t Slot;            // the container slot, or -1
  // As stored (Windows-1251), up to the byte after kLongestClassName; empty for a null frame.
  std::string_view Class;
  int Depth;               // nesting level in the reading module, 1 for its outermost frame
  ModuleId Module;         // the module whose ReadObject reads the frame
  ModuleId PayloadModule;  // the module whose code reads its payload
  FrameFate Fate;
  bool Normalised;  // a negative name length, read as a null frame
};

struct FieldEvent {
  int64_t Offset;          // of the field's first byte
  std::string_view Owner;  // the part's label ("placement"), or the field itself
  std::string_view Name;
  FieldType Type;                    // for a string: Bytes, with the characters kept
  uint32_t Count;                    // elements
  bool IsText;                       // a stream string: Bytes hold its characters as kept
  std::span<const std::byte> Bytes;  // the value as stored (as kept, for a string)
  bool Missing;     // the file ended before the whole field (Bytes then hold what came)
  bool Normalised;  // read without a report, but not as Save would write it back
  const char* Why;  // Normalised: what was changed ("negative length read as empty")
};

struct ArrayEvent {
  int64_t Offset;      // the Count field
  int32_t Count;       // as stored (0 when the file did not deliver it)
  int32_t ItemSize;    // as stored, or as made when the file did not deliver it
  bool HeaderMissing;  // the file ended inside the 8-byte header
  bool Normalised;     // a negative count, read as 0
  // The fields of one item when the item size is the one the class's items have; else null
  // (raw items).
  const std::vector<BlockField>* ItemFields;
};

struct SlotsEvent {
  int64_t Offset;   // the Count field
  int32_t Count;    // as stored
  bool Missing;     // the file ended inside the count
  bool Normalised;  // a negative count, read as 0
};

struct ProblemEvent {
  ProblemKind Kind;
  int64_t Offset;
  // Exactly what the loader reports for it through ReportError (Windows-1251), or empty when
  // the loader says nothing (NoForm, Trailing).
  std::string_view Report;
  ModuleId Module;  // the module that reports it
};

// The handlers of a walk; every one does nothing by default. Events come in stream order.
class WalkHandler {
 public:
  virtual ~WalkHandler() = default;
  virtual void BeginFrame(const FrameEvent&) {}
  virtual void EndFrame(const FrameEvent&, int64_t /*End*/) {}
  virtual void Field(const FieldEvent&) {}
  virtual void BeginArray(const ArrayEvent&) {}
  // Whole items as they are read, in bounded chunks: item FirstIndex onwards.
  virtual void Items(const ArrayEvent&, int64_t /*FirstIndex*/, std::span<const std::byte>) {}
  // Taken: the items the array holds after the read.
  virtual void EndArray(const ArrayEvent&, int64_t /*Taken*/) {}
  virtual void BeginSlots(const SlotsEvent&) {}
  virtual void EndSlots(const SlotsEvent&, int32_t /*Read*/) {}
  virtual void Problem(const ProblemEvent&) {}
};

// What the walk assumes of the modules that read the stream. Their answers hold for the whole
// walk: one given may be kept, and not asked again for the same module and class.
struct WalkRules {
  // Whether module M's registry can make Class. Default: this module's registry.
  std::function<bool(ModuleId, std::string_view)> Registered;
  // The module whose code reads the payload of a frame of Class that module M made. Default:
  // M itself. A host whose "TPath" record is a plug-in's says so here.
  std::function<ModuleId(ModuleId, std::string_view)> PayloadModule;
  // The stored form of Class as module M reads it. Default: FindStoredForm.
  std::function<const StoredForm*(ModuleId, std::string_view)> FormOf;
  // Report the bytes that follow the root frame as a problem (a file holds one object).
  bool WholeFile = false;
};

struct WalkOutcome {
  int64_t Start = 0;  // where the root frame began
  int64_t End = 0;    // the first byte after it, as the loader would leave the stream
  long Problems = 0;  // problem events given
};

// Walks one framed object from the stream's position, as ReadObject would read it.
WalkOutcome WalkObject(TStoreFile& F, WalkHandler& Handler, const WalkRules& Rules = {});

// ReadObject, telling Handler what it reads as it reads it (see above).
std::unique_ptr<TStoredObj> ReadObjectObserved(TStoreFile& F, WalkHandler& Handler);

// The text of a report made of Message and Detail, as Report would make it.
std::string ReportText(std::string_view Message, std::string_view Detail);

}  // namespace kestrel
