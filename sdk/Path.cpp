// SPDX-License-Identifier: Apache-2.0
#include "Path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Internal.h"
#include "MemoryStream.h"
#include "PathForm.h"
#include "Stored.h"

namespace kestrel {
namespace {

constexpr std::string_view kPathClass = "TPath";
constexpr auto kPointSize = static_cast<int32_t>(sizeof(TMarker));

// One field of the playback state, by its name in the path's form: where its bytes lie.
struct TStateField {
  std::string_view Name;
  FieldType Type;
  int64_t Offset = -1;
};

// The member of a view that holds the state field Name (4 bytes, as stored).
void* ValueOf(TPathView& View, std::string_view Name) {
  if (Name == "Current") return &View.Current;
  if (Name == "Next") return &View.Next;
  return &View.Elapsed;
}

// Where a path's stored form keeps what a TPathView holds, and what it holds there, learnt by
// the walk of the path's own form: the frame of its list part, and the fields of its playback
// state by name. Whatever else the form holds is neither read nor needed.
class TPathLayout : public WalkHandler {
 public:
  void BeginFrame(const FrameEvent& E) override {
    ++Depth_;
    if (Depth_ == 1) Root_ = E.Class == kPathClass && E.Fate == FrameFate::Read;
    if (Depth_ == 2 && E.Holder && E.Holder->Kind == PartKind::List) {
      ListBegin = E.Offset;
      InList_ = E.Fate == FrameFate::Read;
    }
  }
  void EndFrame(const FrameEvent& E, int64_t End) override {
    if (Depth_ == 2 && E.Holder && E.Holder->Kind == PartKind::List) ListEnd = End;
    --Depth_;
    if (Depth_ < 2) InList_ = false;
  }
  void Items(const ArrayEvent& E, int64_t, std::span<const std::byte> B) override {
    if (!InList_ || !E.ItemFields || E.ItemSize != kPointSize) return;
    for (std::size_t At = 0; At + sizeof(TMarker) <= B.size(); At += sizeof(TMarker)) {
      TMarker M;
      std::memcpy(&M, B.data() + At, sizeof M);
      View.Points.push_back(M);
    }
  }
  void Field(const FieldEvent& E) override {
    if (Depth_ != 1 || E.Missing || E.Count != 1) return;
    for (TStateField& S : State) {
      if (E.Name != S.Name || E.Type != S.Type || E.Bytes.size() != 4) continue;
      S.Offset = E.Offset;
      std::memcpy(ValueOf(View, S.Name), E.Bytes.data(), 4);
    }
  }
  void Problem(const ProblemEvent&) override { Damaged_ = true; }

  // Whether the stored form held all that a view needs, undamaged.
  bool Whole() const {
    if (!Root_ || Damaged_ || ListBegin < 0 || ListEnd < ListBegin) return false;
    for (const TStateField& S : State)
      if (S.Offset < 0) return false;
    return true;
  }

  TPathView View;
  TStateField State[3] = {
      {"Current", FieldType::Int32}, {"Next", FieldType::Int32}, {"Elapsed", FieldType::Float}};
  int64_t ListBegin = -1;
  int64_t ListEnd = -1;

 private:
  int Depth_ = 0;
  bool Root_ = false;
  bool InList_ = false;
  bool Damaged_ = false;
};

// The walk of a path's stored form, as the path saves it now. Every class in it is one that
// the path's module made, so each counts as registered.
TPathLayout LayoutOf(const std::vector<uint8_t>& Stored) {
  KnowPathForm();
  TPathLayout Layout;
  MemoryReader In(Stored);
  if (!In.File()) throw Error("cannot make a memory stream to read a path");
  TStoreFile F{In.File()};
  WalkRules Rules;
  Rules.Registered = [](ModuleId, std::string_view) { return true; };
  WalkObject(F, Layout, Rules);
  return Layout;
}

// The stored form of Base (a path) with View's list and playback state in place of its own.
std::vector<uint8_t> Composed(const TStoredObj& Base, const TPathView& View) {
  const std::vector<uint8_t> Stored = SavedBytes(&Base);
  TPathLayout Layout = LayoutOf(Stored);
  if (!Layout.Whole())
    throw Error(std::string("cannot read the stored form of a ") + Base.ClassName());

  auto List = std::make_unique<TArray>(kPointSize);
  List->SetCapacity(static_cast<int32_t>(std::min<std::size_t>(View.Points.size(), INT32_MAX)));
  for (const TMarker& M : View.Points) List->Add(&M);
  if (static_cast<std::size_t>(List->Count) != View.Points.size()) {
    throw Error("a path holds at most " + std::to_string(INT32_MAX / kPointSize) +
                " control points, not " + std::to_string(View.Points.size()));
  }
  const std::vector<uint8_t> ListBytes = SavedBytes(List.get());

  const auto Begin = static_cast<std::size_t>(Layout.ListBegin);
  const auto End = static_cast<std::size_t>(Layout.ListEnd);
  std::vector<uint8_t> Out(Stored.begin(), Stored.begin() + static_cast<std::ptrdiff_t>(Begin));
  Out.insert(Out.end(), ListBytes.begin(), ListBytes.end());
  Out.insert(Out.end(), Stored.begin() + static_cast<std::ptrdiff_t>(End), Stored.end());
  const int64_t Shift = static_cast<int64_t>(ListBytes.size()) - static_cast<int64_t>(End - Begin);
  TPathView State{{}, View.Current, View.Next, View.Elapsed};
  for (const TStateField& S : Layout.State) {
    const int64_t At = S.Offset >= Layout.ListEnd ? S.Offset + Shift : S.Offset;
    std::memcpy(Out.data() + At, ValueOf(State, S.Name), 4);
  }
  return Out;
}

// A new path of this module's "TPath" record, read by its own Load from Stored (framed).
std::unique_ptr<TStoredObj> Made(const TStoredRec& Rec, const std::vector<uint8_t>& Stored) {
  std::unique_ptr<TStoredObj> Path = Rec.Factory ? Rec.Factory() : nullptr;
  if (!Path) throw Error("the path class's factory made no path");
  MemoryReader In(Stored);
  if (!In.File()) throw Error("cannot make a memory stream for a new path");
  TStoreFile F{In.File()};
  std::string Class;
  ReadString(F, Class);  // the frame's class name: the payload follows
  Path->Load(F);
  // The path's module reports its own errors; that it took the path whole shows in what it
  // saves.
  if (SavedBytes(Path.get()) != Stored)
    throw Error("the path class did not take the path as it was given (see its reports)");
  return Path;
}

const TStoredRec& PathRecord() {
  const TStoredRec* Rec = FindStoredClass(kPathClass);
  if (!Rec) {
    throw Error(
        "no path can be made: no record of \"TPath\" is linked into this program's registry "
        "(open the plug-in first)");
  }
  return *Rec;
}

}  // namespace

// A form already known under the name (a test's own) is kept.
void KnowPathForm() {
  if (!FindStoredForm(kPathClass)) AddStoredForm(PathForm());
}

bool IsPath(const TStoredObj* Mover) { return Mover && Mover->ClassName() == kPathClass; }

std::optional<TPathView> ReadPath(const TStoredObj* Mover) {
  if (!IsPath(Mover)) return std::nullopt;
  TPathLayout Layout = LayoutOf(SavedBytes(Mover));
  if (!Layout.Whole()) return std::nullopt;
  return std::move(Layout.View);
}

std::vector<TMarker> PathPoints(const TStoredObj* Mover) {
  std::optional<TPathView> View = ReadPath(Mover);
  return View ? std::move(View->Points) : std::vector<TMarker>();
}

std::unique_ptr<TStoredObj> MakePath(const TPathView& View) {
  const TStoredRec& Rec = PathRecord();
  std::unique_ptr<TStoredObj> Empty = Rec.Factory ? Rec.Factory() : nullptr;
  if (!Empty) throw Error("the path class's factory made no path");
  return Made(Rec, Composed(*Empty, View));
}

void ChangePath(std::unique_ptr<TStoredObj>& Slot, const TPathView& View) {
  if (!Slot) {
    Slot = MakePath(View);
    return;
  }
  if (!IsPath(Slot.get()))
    throw Error(std::string("a mover of the class ") + Slot->ClassName() + " is not a path");
  std::unique_ptr<TStoredObj> Changed = Made(PathRecord(), Composed(*Slot, View));
  Dispose(Slot);
  Slot = std::move(Changed);
}

}  // namespace kestrel
