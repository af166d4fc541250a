// SPDX-License-Identifier: Apache-2.0
#include "Stored.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <new>

#include "StreamState.h"

namespace kestrel {

// --- the description ------------------------------------------------------------------------

uint32_t BlockField::Size() const {
  switch (Type) {
    case FieldType::Float:
    case FieldType::Int32:
      return 4 * Count;
    case FieldType::Byte:
    case FieldType::Bytes:
      return Count;
  }
  return Count;
}

StoredForm::StoredForm(std::string_view Class, const StoredForm* Base, std::vector<Part> Parts)
    : Class(Class), Base(Base), Parts(std::move(Parts)) {
  if (Base) AllParts = Base->AllParts;
  for (const Part& P : this->Parts) AllParts.push_back(&P);
}

namespace {

std::vector<const StoredForm*>& Forms() {
  static std::vector<const StoredForm*> All;
  return All;
}

}  // namespace

void AddStoredForm(const StoredForm& Form) {
  auto& All = Forms();
  if (std::find(All.begin(), All.end(), &Form) == All.end()) All.push_back(&Form);
}

namespace {

// The forms this thread found last, while as many forms are known as then: a walk asks for the
// form of every frame, and a scene names a few classes over and over.
struct RecentForms {
  std::size_t Known = 0;
  const StoredForm* Found[4] = {};
  uint8_t Next = 0;  // the entry of Found that the next form found replaces
};
thread_local constinit RecentForms Recent;

}  // namespace

const StoredForm* FindStoredForm(std::string_view Class) {
  const auto& All = Forms();
  if (Recent.Known != All.size()) Recent = {All.size(), {}, 0};
  for (const StoredForm* Form : Recent.Found)
    if (Form && Form->Class == Class) return Form;
  for (auto It = All.rbegin(); It != All.rend(); ++It) {
    if ((*It)->Class != Class) continue;
    Recent.Found[Recent.Next++ % std::size(Recent.Found)] = *It;
    return *It;
  }
  return nullptr;
}

Part ClearOnLoad(Part P, std::string_view Name, uint8_t Mask) {
  for (BlockField& Field : P.Fields)
    if (Field.Name == Name && Field.Type == FieldType::Byte) Field.ClearOnLoad = Mask;
  return P;
}

std::unique_ptr<TArray> TakeList(std::unique_ptr<TStoredObj> Obj, std::string_view Class,
                                 int32_t ItemSize) {
  if (!Obj) return nullptr;
  auto* List = dynamic_cast<TArray*>(Obj.get());
  if (!List || std::string_view(Obj->ClassName()) != Class) {
    ReportName(msg::WrongClass, Obj->ClassName());
    return nullptr;
  }
  if (List->ItemSize != ItemSize) {
    Report(msg::BadItemSize, std::to_string(List->ItemSize));
    return nullptr;
  }
  Obj.release();
  return std::unique_ptr<TArray>(List);
}

Part ArrayBodyPart(uint32_t ItemSize, std::vector<BlockField> ItemFields) {
  return Part{PartKind::ArrayBody, "items", std::move(ItemFields), ItemSize, {}};
}

Part SlotsPart() { return Part{PartKind::Slots, "slots", {}, 0, {}}; }

const StoredForm& ArrayForm() {
  static const StoredForm Form("TArray", nullptr, {ArrayBodyPart(1, {})});
  return Form;
}

const StoredForm& ContainerForm() {
  static const StoredForm Form("TContainer", nullptr, {SlotsPart()});
  return Form;
}

std::string ReportText(std::string_view Message, std::string_view Detail) {
  std::string Text(Message);
  Text += Detail;
  return Text;
}

// --- events shared by the walk and observed loads -------------------------------------------

void NoteReport(ProblemKind Kind, std::string_view Text) noexcept {
  StreamState* State = FindObserved();
  if (!State) return;
  TStoreFile F{State->File};
  const ProblemEvent E{Kind, Tell(F), Text, 0};
  try {
    State->Observer->Problem(E);
  } catch (...) {
    // A handler that fails loses its problem, not the load.
  }
}

namespace {

// The fields of a block read from Offset, of which Got bytes came.
void EmitBlock(WalkHandler& H, const Part& P, int64_t Offset, const std::byte* Bytes,
               std::size_t Got) {
  for (const BlockField& Field : P.Fields) {
    const std::size_t Size = Field.Size();
    const std::size_t Have =
        Got > Field.Offset ? std::min<std::size_t>(Size, Got - Field.Offset) : 0;
    FieldEvent E{};
    E.Offset = Offset + Field.Offset;
    E.Owner = P.Name;
    E.Name = Field.Name;
    E.Type = Field.Type;
    E.Count = Field.Count;
    E.Bytes = {Bytes + Field.Offset, Have};
    E.Missing = Have < Size;
    if (!E.Missing && Field.ClearOnLoad &&
        (static_cast<uint8_t>(Bytes[Field.Offset]) & Field.ClearOnLoad)) {
      E.Normalised = true;
      E.Why = "bits cleared on load";
    }
    H.Field(E);
  }
}

// A string read from Offset: its stored length and what was kept.
void EmitString(WalkHandler& H, const Part& P, int64_t Offset, const StringRead& R,
                const std::string& Kept, bool Cut) {
  FieldEvent E{};
  E.Offset = Offset;
  E.Owner = P.Name;
  E.Name = P.Name;
  E.Type = FieldType::Bytes;
  E.Count = static_cast<uint32_t>(Kept.size());
  E.IsText = true;
  E.Bytes = {reinterpret_cast<const std::byte*>(Kept.data()), Kept.size()};
  E.Missing =
      !R.LengthRead || (R.Length > 0 && Kept.size() < static_cast<std::size_t>(R.Length) && !Cut);
  if (R.Length < 0) {
    E.Normalised = true;
    E.Why = "negative length read as empty";
  } else if (Cut) {
    E.Normalised = true;
    E.Why = "cut to its longest length";
  }
  H.Field(E);
}

const std::vector<BlockField>* ItemLayout(const Part& Body, const std::vector<BlockField>* List,
                                          uint32_t ListSize, int32_t ItemSize) {
  if (List) return static_cast<uint32_t>(ItemSize) == ListSize ? List : nullptr;
  if (!Body.Fields.empty() && static_cast<uint32_t>(ItemSize) == Body.Size) return &Body.Fields;
  return nullptr;
}

// The header of an array as the loader takes it.
struct ArrayHead {
  int32_t Count = 0;     // to read, >= 0
  int32_t ItemSize = 1;  // >= 1
  int64_t Claimed = 0;   // bytes
  bool Refused = false;  // 2 GiB or more: nothing is kept, the claim is read past
  ArrayEvent Event{};
};

// Reads an array header over the values made (Count, ItemSize) and applies the damage rules
// (ClaimOfArray), reporting what they refuse: an item size below 1, a block of 2 GiB or more
// (whose bytes are then read past when the file's size is known).
ArrayHead ReadArrayHead(TStoreFile& F, int32_t Count, int32_t ItemSize, int64_t Offset) {
  ArrayHead H;
  int32_t Header[2] = {Count, ItemSize};
  const std::size_t Got = ReadField(F, Header, sizeof Header);
  if (Got >= 4) Count = Header[0];
  if (Got >= 8) ItemSize = Header[1];
  H.Event.Offset = Offset;
  H.Event.Count = Count;
  H.Event.ItemSize = ItemSize;
  H.Event.HeaderMissing = Got < sizeof Header;
  H.Event.Normalised = Got >= 4 && Count < 0;
  const ArrayClaim Claim = ClaimOfArray(Count, ItemSize);
  if (Claim.BadItemSize)
    Report(msg::BadItemSize, std::to_string(ItemSize));  // short: no allocation
  H.Count = Claim.Count;
  H.ItemSize = Claim.ItemSize;
  H.Claimed = Claim.Bytes;
  H.Refused = Claim.TooBig;
  if (Claim.TooBig) {
    Report(msg::ReadError);
    PassRefusedArray(F, Claim);
  }
  return H;
}

// An unobserved read of an array whose header and items the stream's buffer holds, into an
// array that holds no block: the block is made once, at its size, and filled straight from the
// buffer. The same bytes consumed, the same report (memory for the items that cannot be had) and
// the same array as LoadArrayBody's. False, with nothing read, for anything else: a header the
// damage rules refuse, or items beyond the stream's buffer.
bool LoadHeldArray(TStoreFile& F, TArray& A) {
  constexpr std::size_t kHeader = 2 * sizeof(int32_t);
  if (!F.File || A.Data || A.Capacity != 0) return false;
  const std::byte* Held = filebuf::PeekBuffered(F.File, kHeader);
  if (!Held) return false;
  int32_t Header[2];
  std::memcpy(Header, Held, kHeader);
  const ArrayClaim Claim = ClaimOfArray(Header[0], Header[1]);
  if (Claim.BadItemSize || Claim.TooBig || Claim.Bytes > int64_t{kSmallClaim}) return false;
  const auto Bytes = static_cast<std::size_t>(Claim.Bytes);
  if (!filebuf::PeekBuffered(F.File, kHeader + Bytes)) return false;
  A.Count = 0;
  A.ItemSize = Claim.ItemSize;
  if (Claim.Count > 0) {
    A.SetCapacity(Claim.Count);
    if (A.Capacity == Claim.Count) {
      CopyFew(A.Data.get(), Held + kHeader, Bytes);
      A.Count = Claim.Count;
    }
  }
  filebuf::PassBuffered(F.File, kHeader + Bytes);
  if (A.Count != Claim.Count) Report(msg::ReadError);  // no memory for the items
  return true;
}

void LoadArrayBody(TStoreFile& F, TArray& A, const Part& Body, StreamState* State) {
  if (!State && LoadHeldArray(F, A)) return;
  WalkHandler* H = State ? State->Observer : nullptr;
  const std::vector<BlockField>* ListItems = State ? State->PendingItems : nullptr;
  const uint32_t ListSize = State ? State->PendingItemSize : 0;
  if (State) State->PendingItems = nullptr;
  const int64_t At = H ? Tell(F) : 0;
  ArrayHead Head = ReadArrayHead(F, A.Count, A.ItemSize, At);
  A.Count = 0;
  A.SetCapacity(0);
  A.ItemSize = Head.ItemSize;
  if (H) {
    // The items are shown by the form of the array's own class (a TIntArray's are integers).
    const StoredForm* Own = FindStoredForm(A.ClassName());
    const Part* OwnBody = Own && !Own->Parts.empty() && Own->Parts[0].Kind == PartKind::ArrayBody
                              ? &Own->Parts[0]
                              : &Body;
    Head.Event.ItemFields = ItemLayout(*OwnBody, ListItems, ListSize, Head.ItemSize);
  }
  if (H) H->BeginArray(Head.Event);
  if (!Head.Refused) {
    // Items the file does not hold in full are not taken: Count is the whole items that came,
    // and the stream stands at the end of the file.
    const auto Unit = static_cast<std::size_t>(Head.ItemSize);
    const auto Reserve = [&](std::size_t N) -> std::byte* {
      const auto Items = static_cast<int32_t>(N / Unit);
      A.SetCapacity(Items);
      return A.Capacity == Items ? A.Data.get() : nullptr;
    };
    const auto Claimed = static_cast<std::size_t>(Head.Claimed);
    // Most arrays of a scene are small: those go without ReadClaimed's std::function.
    const std::size_t Bytes = Claimed > 0 && Claimed <= kSmallClaim
                                  ? ReadSmallClaim(F, Claimed, Unit, Reserve)
                                  : ReadClaimed(F, Claimed, Unit, Reserve);
    A.Count = static_cast<int32_t>(Bytes / Unit);
    if (H && A.Count > 0)
      H->Items(Head.Event, 0, {A.Data.get(), static_cast<std::size_t>(A.Count) * Unit});
  }
  if (H) H->EndArray(Head.Event, A.Count);
}

void SaveArrayBody(TStoreFile& F, const TArray& A) {
  const int32_t Header[2] = {A.Count, A.ItemSize};
  WriteField(F, Header, sizeof Header);
  if (A.Count > 0) WriteField(F, A.Data.get(), static_cast<std::size_t>(A.Count) * A.ItemSize);
}

void AssignArrayBody(const TArray& Src, TArray& A) {
  if (A.ItemSize != Src.ItemSize) {
    // The block must be re-sized to the new item size: start from no block at all.
    A.Clear();
    A.ItemSize = Src.ItemSize;
  }
  A.SetCount(Src.Count);
  if (A.Data && A.Count == Src.Count && A.Count > 0)
    std::memcpy(A.Data.get(), Src.Data.get(),
                static_cast<std::size_t>(int64_t{A.Count} * A.ItemSize));
}

// A container's count as the loader takes it: one the file did not deliver keeps the count
// made; the damage rules (ClaimOfSlots) do the rest, and a count they cut is a read error.
struct SlotsHead {
  int32_t Count = 0;
  SlotsEvent Event{};
};
SlotsHead ReadSlotsHead(TStoreFile& F, int32_t Made, int64_t Offset) {
  SlotsHead H;
  int32_t Stored = 0;
  const bool Got = ReadField(F, &Stored, sizeof Stored) == sizeof Stored;
  if (!Got) Stored = Made;
  H.Event = {Offset, Stored, !Got, Got && Stored < 0};
  const SlotsClaim Claim = ClaimOfSlots(Stored, BytesLeft(F));
  if (Claim.Cut) Report(msg::ReadError);
  H.Count = Claim.Count;
  return H;
}

void LoadSlots(TStoreFile& F, TContainer& C, StreamState* State) {
  WalkHandler* H = State ? State->Observer : nullptr;
  const SlotsHead Head = ReadSlotsHead(F, C.Count, H ? Tell(F) : 0);
  if (H) H->BeginSlots(Head.Event);
  C.Clear();
  // The slots are made as the frames arrive, doubling from one: a count is only a claim, and
  // containers nested in one another would each claim the whole rest of the file. So a damaged
  // count costs at most twice the slots that really come, and a sound stream ends with the
  // capacity exactly at its count.
  for (int32_t I = 0; I < Head.Count; ++I) {
    // Past the end every further slot would only repeat the read error: report it once, stop.
    if (I > 0 && AtEnd(F)) {
      Report(msg::ReadError);
      break;
    }
    if (I == C.Capacity) {
      const auto Grown =
          static_cast<int32_t>(std::min<int64_t>(Head.Count, std::max<int64_t>(1, 2 * int64_t{I})));
      C.SetCapacity(Grown);
      if (C.Capacity != Grown) {
        Report(msg::ReadError);  // no memory for the slots: the rest is not read
        break;
      }
    }
    if (State) State->PendingSlot = I;
    C.Items[static_cast<std::size_t>(I)] = ReadObject(F);
    C.Count = I + 1;
  }
  if (H) H->EndSlots(Head.Event, C.Count);
}

void SaveSlots(TStoreFile& F, const TContainer& C) {
  WriteField(F, &C.Count, sizeof C.Count);
  for (int32_t I = 0; I < C.Count; ++I) WriteObject(F, C.Items[static_cast<std::size_t>(I)].get());
}

// Room for one fixed block: on the stack for the blocks of the object model (all well below
// 256 bytes), on the heap for a larger one a host may declare.
class BlockScratch {
 public:
  explicit BlockScratch(std::size_t Size) {
    if (Size > sizeof Small_) {
      Large_.resize(Size);
      Data_ = Large_.data();
    }
  }
  BlockScratch(const BlockScratch&) = delete;
  BlockScratch& operator=(const BlockScratch&) = delete;
  std::byte* Data() { return Data_; }

 private:
  std::byte Small_[256];
  std::vector<std::byte> Large_;
  std::byte* Data_ = Small_;
};

// Whether Load clears bits of a field of the block P.
bool ClearsOnLoad(const Part& P) {
  for (const BlockField& Field : P.Fields)
    if (Field.ClearOnLoad) return true;
  return false;
}

void AssignSlots(const TContainer& Src, TContainer& C) {
  C.SetCount(0);
  C.SetCount(Src.Count);
  for (int32_t I = 0; I < C.Count; ++I)
    C.Items[static_cast<std::size_t>(I)] =
        CloneObject(Src.Items[static_cast<std::size_t>(I)].get());
}

// Name := the first Cap bytes of From. When memory for them cannot be had the name is left
// empty: a copy goes on without it rather than fail as a whole.
void CopyText(std::string& Name, const std::string& From, std::size_t Cap) noexcept {
  try {
    Name.assign(From, 0, Cap);
  } catch (const std::bad_alloc&) {
    Name.clear();
  }
}

}  // namespace

// --- load, save, assign ---------------------------------------------------------------------

void LoadParts(TStoreFile& F, TStoredObj& Obj, const StoredForm& Form) {
  // Only an observed read needs its state here: the others go without looking for it.
  StreamState* State = Parses.ObservedReads > 0 ? FindState(F.File, ParseKind::Read) : nullptr;
  WalkHandler* H = State ? State->Observer : nullptr;
  for (const Part& P : Form.Parts) {
    switch (P.Kind) {
      case PartKind::Block: {
        if (!H && F.File && !ClearsOnLoad(P)) {
          // A block that the stream's buffer holds whole is taken straight from it.
          if (const std::byte* Held = filebuf::PeekBuffered(F.File, P.Size)) {
            P.Unpack(Held, Obj);
            filebuf::PassBuffered(F.File, P.Size);
            break;
          }
        }
        BlockScratch Scratch(P.Size);
        std::byte* B = Scratch.Data();
        const int64_t At = H ? Tell(F) : 0;
        // Bytes the stream does not deliver keep the value their fields had.
        P.Pack(Obj, B);
        const std::size_t Got = ReadField(F, B, P.Size);
        if (H) EmitBlock(*H, P, At, B, Got);
        for (const BlockField& Field : P.Fields)
          if (Field.ClearOnLoad)
            B[Field.Offset] &= std::byte{static_cast<uint8_t>(~Field.ClearOnLoad)};
        P.Unpack(B, Obj);
        break;
      }
      case PartKind::String: {
        std::string& S = *P.Text(Obj);
        const int64_t At = H ? Tell(F) : 0;
        // The reader keeps the string to its cap and reads past the rest of it.
        const StringRead R = ReadStringKept(F, S, P.Size);
        const bool Cut = R.Passed > 0;
        if (H) EmitString(*H, P, At, R, S, Cut);
        break;
      }
      case PartKind::Object:
      case PartKind::Typed:
        if (State) {
          State->PendingField = P.Name;
          State->PendingPart = &P;
        }
        P.Set(Obj, ReadObject(F));
        break;
      case PartKind::List: {
        P.Set(Obj, nullptr);  // an old list goes first
        if (State) {
          State->PendingField = P.Name;
          State->PendingPart = &P;
        }
        std::unique_ptr<TStoredObj> Read = ReadObject(F);
        P.Set(Obj, TakeList(std::move(Read), P.Class, static_cast<int32_t>(P.Size)));
        break;
      }
      case PartKind::ArrayBody:
        LoadArrayBody(F, static_cast<TArray&>(Obj), P, State);
        break;
      case PartKind::Slots:
        LoadSlots(F, static_cast<TContainer&>(Obj), State);
        break;
    }
  }
}

void SaveParts(TStoreFile& F, const TStoredObj& Obj, const StoredForm& Form) {
  for (const Part& P : Form.Parts) {
    switch (P.Kind) {
      case PartKind::Block: {
        BlockScratch Scratch(P.Size);
        std::byte* B = Scratch.Data();
        P.Pack(Obj, B);
        WriteField(F, B, P.Size);
        break;
      }
      case PartKind::String: {
        const std::string& S = *P.ConstText(Obj);
        if (S.size() > P.Size) {
          WriteString(F, S.substr(0, P.Size));
        } else {
          WriteString(F, S);
        }
        break;
      }
      case PartKind::Object:
      case PartKind::Typed:
      case PartKind::List:
        WriteObject(F, P.Get(Obj));
        break;
      case PartKind::ArrayBody:
        SaveArrayBody(F, static_cast<const TArray&>(Obj));
        break;
      case PartKind::Slots:
        SaveSlots(F, static_cast<const TContainer&>(Obj));
        break;
    }
  }
}

void AssignParts(const TStoredObj& Source, TStoredObj& Obj, const StoredForm& Form) {
  for (const Part& P : Form.Parts) {
    switch (P.Kind) {
      case PartKind::Block:
        P.CopyBlock(Source, Obj);
        break;
      case PartKind::String:
        CopyText(*P.Text(Obj), *P.ConstText(Source), P.Size);
        break;
      case PartKind::Object:
      case PartKind::Typed:
        P.Set(Obj, CloneObject(P.Get(Source)));
        break;
      case PartKind::List: {
        // Copied first: Source may be Obj itself.
        std::unique_ptr<TArray> List =
            TakeList(CloneObject(P.Get(Source)), P.Class, static_cast<int32_t>(P.Size));
        P.Set(Obj, std::move(List));
        break;
      }
      case PartKind::ArrayBody:
        AssignArrayBody(static_cast<const TArray&>(Source), static_cast<TArray&>(Obj));
        break;
      case PartKind::Slots:
        AssignSlots(static_cast<const TContainer&>(Source), static_cast<TContainer&>(Obj));
        break;
    }
  }
}

// --- observed frames ------------------------------------------------------------------------

FrameNote TakeFrameNote(StreamState& State, TStoreFile& F) {
  FrameNote Note;
  Note.Observer = State.Observer;
  // A list's item fields are for the list's own frame, not for frames inside it.
  if (State.PendingPart && State.PendingPart->Kind == PartKind::List) {
    Note.Items = &State.PendingPart->Fields;
    Note.ItemSize = State.PendingPart->Size;
  }
  if (Note.Observer) {
    Note.Event.Offset = Tell(F);
    Note.Event.Field = State.PendingField;
    Note.Event.Holder = State.PendingPart;
    Note.Event.Slot = State.PendingSlot;
  }
  State.PendingField = {};
  State.PendingPart = nullptr;
  State.PendingSlot = -1;
  State.PendingItems = nullptr;  // a list's item fields are for the list's own frame only
  return Note;
}

void NoteNullFrame(FrameNote& Note, TStoreFile& F, bool Normalised) {
  Note.Event.PayloadOffset = Tell(F);
  Note.Event.Fate = FrameFate::Null;
  Note.Event.Normalised = Normalised;
  Note.Observer->BeginFrame(Note.Event);
  Note.Observer->EndFrame(Note.Event, Note.Event.PayloadOffset);
}

void NoteFrameBegin(FrameNote& Note, TStoreFile&, std::string_view Class, int Depth,
                    FrameFate Fate) {
  Note.Event.PayloadOffset =
      Note.Event.Offset + 4 + static_cast<int64_t>(Class.size() + Note.NamePassed);
  Note.Event.Class = Class;
  Note.Event.Depth = Depth;
  Note.Event.Fate = Fate;
  Note.Observer->BeginFrame(Note.Event);
}

void NoteFrameEnd(FrameNote& Note, TStoreFile& F) { Note.Observer->EndFrame(Note.Event, Tell(F)); }

std::unique_ptr<TStoredObj> ReadObjectObserved(TStoreFile& F, WalkHandler& Handler) {
  StateScope State(F.File, ParseKind::Read);
  WalkHandler* Saved = State->Observer;
  State->Observer = &Handler;
  ++Parses.ObservedReads;
  std::unique_ptr<TStoredObj> Obj;
  try {
    Obj = ReadObject(F);
  } catch (...) {
    --Parses.ObservedReads;
    State->Observer = Saved;
    throw;
  }
  --Parses.ObservedReads;
  State->Observer = Saved;
  return Obj;
}

// --- the skip of a refused branch -----------------------------------------------------------

namespace {

// Reads a frame's name without a report: false when nothing can be followed after it (the
// file ended, or the name is longer than any class name with a form).
enum class SkipName { Null, Named, Stop };
SkipName ReadNameQuietly(TStoreFile& F, std::string& Name) {
  int32_t Length = 0;
  if (Transfer(F, &Length, 4) < 4) return SkipName::Stop;
  if (Length <= 0) return SkipName::Null;
  if (static_cast<uint32_t>(Length) > kLongestClassName) {
    PassBytes(F, static_cast<uint64_t>(Length));
    return SkipName::Stop;
  }
  Name.resize(static_cast<std::size_t>(Length));
  if (Transfer(F, Name.data(), Name.size()) < Name.size()) return SkipName::Stop;
  return SkipName::Named;
}

}  // namespace

void SkipBranch(TStoreFile& F, std::string_view Class,
                const std::function<const StoredForm*(std::string_view)>& FormOf) {
  const auto Form = [&](std::string_view Name) {
    return FormOf ? FormOf(Name) : FindStoredForm(Name);
  };
  // One entry per open frame: its parts and where the walk of them stands. A deque keeps a
  // branch of any depth at a few words a level, without moving them as it grows.
  struct Open {
    const StoredForm* Form;
    uint32_t Next;      // the part to pass next
    int32_t SlotsLeft;  // inside a Slots part: the slots still to pass; else -1
  };
  std::deque<Open> Stack;
  const auto Push = [&](const StoredForm* Fm) { Stack.push_back({Fm, 0, -1}); };
  const StoredForm* Root = Form(Class);
  if (!Root) return;
  Push(Root);
  std::string Name;
  // Passes one frame; false when the skip must stop.
  const auto Frame = [&]() {
    const SkipName N = ReadNameQuietly(F, Name);
    if (N == SkipName::Stop) return false;
    if (N == SkipName::Null) return true;
    const StoredForm* Fm = Form(Name);
    if (!Fm) return false;
    Push(Fm);
    return true;
  };
  while (!Stack.empty()) {
    if (AtEnd(F)) return;
    Open& Top = Stack.back();
    if (Top.SlotsLeft >= 0) {
      if (Top.SlotsLeft == 0) {
        Top.SlotsLeft = -1;
        ++Top.Next;
        continue;
      }
      --Top.SlotsLeft;
      if (!Frame()) return;
      continue;
    }
    if (Top.Next == Top.Form->AllParts.size()) {
      Stack.pop_back();
      continue;
    }
    const Part& P = *Top.Form->AllParts[Top.Next];
    switch (P.Kind) {
      case PartKind::Block:
        PassBytes(F, P.Size);
        ++Top.Next;
        break;
      case PartKind::String: {
        int32_t Length = 0;
        if (Transfer(F, &Length, 4) < 4) return;
        PassBytes(F, ClaimOfString(Length));
        ++Top.Next;
        break;
      }
      case PartKind::Object:
      case PartKind::Typed:
      case PartKind::List:
        ++Top.Next;  // before the push: Top may move
        if (!Frame()) return;
        break;
      case PartKind::ArrayBody: {
        int32_t Header[2] = {0, 1};
        if (Transfer(F, Header, 8) < 8) return;
        const ArrayClaim Claim = ClaimOfArray(Header[0], Header[1]);
        if (Claim.TooBig) {
          PassRefusedArray(F, Claim);
        } else {
          PassBytes(F, static_cast<uint64_t>(Claim.Bytes));
        }
        ++Top.Next;
        break;
      }
      case PartKind::Slots: {
        int32_t Count = 0;
        if (Transfer(F, &Count, 4) < 4) return;
        Top.SlotsLeft = ClaimOfSlots(Count, BytesLeft(F)).Count;
        break;
      }
    }
  }
}

// --- the walk -------------------------------------------------------------------------------

namespace {

// Class names up to this length are read without a claim, as ReadObject reads them.
constexpr int32_t kShortName = 64;

class Walk final : public ReportSink {
 public:
  Walk(TStoreFile& F, WalkHandler& H, const WalkRules& Rules) : F_(F), H_(H), Rules_(Rules) {}

  void Take(ProblemKind Kind, std::string_view Text) noexcept override {
    ProblemEvent E{};
    E.Kind = Kind;
    E.Offset = ProblemAt_;
    E.Report = Text;
    E.Module = Module_;
    ++Problems_;
    try {
      H_.Problem(E);
    } catch (...) {
      // A handler that fails loses its problem, not the walk.
    }
  }

  WalkOutcome Run() {
    WalkOutcome R;
    R.Start = Tell(F_);
    (void)Frame(0, nullptr, -1);
    R.End = Tell(F_);
    if (Rules_.WholeFile && !Lost_) {
      const int64_t Left = BytesLeft(F_);
      unsigned char Probe = 0;
      if (Left > 0 || (Left < 0 && Transfer(F_, &Probe, 1) == 1)) {
        if (Left < 0) ungetc(Probe, F_.File);
        Problem(ProblemKind::Trailing, R.End, {});
      }
    }
    R.Problems = Problems_;
    return R;
  }

 private:
  struct Result {
    FrameFate Fate = FrameFate::Null;
    std::string Class;
    int32_t ItemSize = 0;
  };

  void Problem(ProblemKind Kind, int64_t At, std::string_view Report) {
    ProblemEvent E{Kind, At, Report, Module_};
    ++Problems_;
    H_.Problem(E);
  }

  bool Registered(ModuleId M, std::string_view Class) const {
    return Rules_.Registered ? Rules_.Registered(M, Class) : FindStoredClass(Class) != nullptr;
  }
  ModuleId PayloadModule(ModuleId M, std::string_view Class) const {
    return Rules_.PayloadModule ? Rules_.PayloadModule(M, Class) : M;
  }
  // What the rules answer for a frame of Class that module M makes: the payload's module and
  // its form are asked only of a registered class. A scene names a few classes over and over
  // (a facet, its indices, the next facet): the answers met last are kept for the walk.
  struct ClassAnswer {
    ModuleId Module = 0;
    std::string Class;  // empty: not yet asked
    bool Registered = false;
    ModuleId PayloadModule = 0;
    const StoredForm* Form = nullptr;
  };
  const ClassAnswer& Answer(ModuleId M, std::string_view Class) {
    for (const ClassAnswer& A : Answers_)
      if (A.Module == M && SameName(A.Class, Class)) return A;
    ClassAnswer& A = Answers_[NextAnswer_++ % Answers_.size()];
    A.Module = M;
    A.Class = Class;
    A.Registered = Registered(M, Class);
    A.PayloadModule = A.Registered ? PayloadModule(M, Class) : M;
    A.Form = A.Registered ? FormOf(A.PayloadModule, Class) : nullptr;
    return A;
  }
  const StoredForm* FormOf(ModuleId M, std::string_view Class) const {
    return Rules_.FormOf ? Rules_.FormOf(M, Class) : FindStoredForm(Class);
  }
  int& Depth(ModuleId M) {
    for (auto& [Id, D] : Depths_)
      if (Id == M) return D;
    Depths_.push_back({M, 0});
    return Depths_.back().second;
  }

  // One frame read by module M's ReadObject, for the part Holder (null: the root, a slot).
  Result Frame(ModuleId M, const Part* Holder, int32_t Slot) {
    const std::string_view Field = Holder ? Holder->Name : std::string_view();
    const Part* List = Holder && Holder->Kind == PartKind::List ? Holder : nullptr;
    Result R;
    if (Lost_) return R;
    const ModuleId SavedModule = Module_;
    Module_ = M;
    FrameEvent E{};
    E.Offset = Tell(F_);
    E.Field = Field;
    E.Holder = Holder;
    E.Slot = Slot;
    E.Module = M;
    E.PayloadModule = M;
    ProblemAt_ = E.Offset;
    std::string& Name = R.Class;  // read where the result keeps it
    StringRead L;
    L.LengthRead = ReadField(F_, &L.Length, sizeof L.Length) == sizeof L.Length;
    if (!L.LengthRead) L.Length = 0;
    if (L.Length > 0 && L.Length <= kShortName) {
      // Class names are short: read as the loader reads them, without a claim.
      char Short[kShortName];
      Name.assign(Short, ReadField(F_, Short, static_cast<std::size_t>(L.Length)));
    } else {
      // A name longer than any class's is of none: only its start is kept.
      L = ReadStringBodyKept(F_, L, Name, kLongestClassName + 1);
    }
    E.PayloadOffset = Tell(F_);
    if (Name.empty()) {
      E.Fate = FrameFate::Null;
      E.Normalised = L.Length < 0;
      H_.BeginFrame(E);
      H_.EndFrame(E, E.PayloadOffset);
      Module_ = SavedModule;
      return R;
    }
    E.Class = R.Class;
    int& D = Depth(M);
    ++D;
    E.Depth = D;
    if (D > kMaxObjectDepth) {
      Report(msg::TooDeep, PrintableName(Name));
      E.Fate = R.Fate = FrameFate::TooDeep;
      H_.BeginFrame(E);
      SkipBranch(F_, Name, [&](std::string_view C) { return FormOf(M, C); });
    } else if (const ClassAnswer& A = Answer(M, Name); !A.Registered) {
      Report(msg::ReadUnregistered, PrintableName(Name));
      E.Fate = R.Fate = FrameFate::Unregistered;
      H_.BeginFrame(E);
    } else {
      E.PayloadModule = A.PayloadModule;
      const StoredForm* Form = A.Form;
      if (!Form) {
        E.Fate = R.Fate = FrameFate::NoForm;
        H_.BeginFrame(E);
        Problem(ProblemKind::NoForm, E.Offset, {});
        Lost_ = true;
      } else {
        E.Fate = R.Fate = FrameFate::Read;
        H_.BeginFrame(E);
        for (const Part* P : Form->AllParts) {
          if (Lost_) break;
          Payload(E.PayloadModule, *P, List, R);
        }
      }
    }
    --D;
    H_.EndFrame(E, Tell(F_));
    Module_ = SavedModule;
    return R;
  }

  void Payload(ModuleId M, const Part& P, const Part* List, Result& Frame_) {
    Module_ = M;
    const int64_t At = Tell(F_);
    ProblemAt_ = At;
    switch (P.Kind) {
      case PartKind::Block: {
        BlockScratch Scratch(P.Size);
        std::byte* B = Scratch.Data();
        const std::size_t Got = ReadField(F_, B, P.Size);
        EmitBlock(H_, P, At, B, Got);
        break;
      }
      case PartKind::String: {
        std::string S;
        const StringRead R = ReadStringKept(F_, S, P.Size);
        const bool Cut = R.Passed > 0;
        EmitString(H_, P, At, R, S, Cut);
        break;
      }
      case PartKind::Object:
        (void)Frame(M, &P, -1);
        break;
      case PartKind::Typed: {
        const Result R = Frame(M, &P, -1);
        if (R.Fate == FrameFate::Read && R.Class != P.Class) {
          ProblemAt_ = At;
          Module_ = M;
          Report(msg::WrongClass, PrintableName(R.Class));
        }
        break;
      }
      case PartKind::List: {
        const Result R = Frame(M, &P, -1);
        if (R.Fate == FrameFate::Read) {
          ProblemAt_ = At;
          Module_ = M;
          if (R.Class != P.Class) {
            Report(msg::WrongClass, PrintableName(R.Class));
          } else if (R.ItemSize != static_cast<int32_t>(P.Size)) {
            Report(msg::BadItemSize, std::to_string(R.ItemSize));
          }
        }
        break;
      }
      case PartKind::ArrayBody: {
        // A frame's array starts as its factory made it: no items, the part's item size.
        ArrayHead Head = ReadArrayHead(F_, 0, static_cast<int32_t>(P.Size), At);
        Head.Event.ItemFields =
            ItemLayout(P, List ? &List->Fields : nullptr, List ? List->Size : 0, Head.ItemSize);
        Frame_.ItemSize = Head.ItemSize;
        H_.BeginArray(Head.Event);
        // The chunks' taker holds one pointer, which std::function keeps without allocating:
        // a scene has an array in every facet.
        struct Chunks {
          WalkHandler& H;
          const ArrayEvent& Event;
          std::size_t Unit;
          int64_t Taken = 0;
        } C{H_, Head.Event, static_cast<std::size_t>(Head.ItemSize)};
        if (!Head.Refused) {
          ProblemAt_ = Tell(F_);
          ReadClaimedChunks(F_, static_cast<std::size_t>(Head.Claimed), C.Unit,
                            [Into = &C](const std::byte* B, std::size_t N) {
                              Into->H.Items(Into->Event, Into->Taken, {B, N});
                              Into->Taken += static_cast<int64_t>(N / Into->Unit);
                            });
        }
        H_.EndArray(Head.Event, C.Taken);
        break;
      }
      case PartKind::Slots: {
        const SlotsHead Head = ReadSlotsHead(F_, 0, At);
        H_.BeginSlots(Head.Event);
        int32_t Read = 0;
        for (int32_t I = 0; I < Head.Count && !Lost_; ++I) {
          if (I > 0 && AtEnd(F_)) {
            ProblemAt_ = Tell(F_);
            Module_ = M;
            Report(msg::ReadError);
            break;
          }
          (void)Frame(M, nullptr, I);
          Read = I + 1;
        }
        H_.EndSlots(Head.Event, Read);
        break;
      }
    }
  }

  TStoreFile& F_;
  WalkHandler& H_;
  const WalkRules& Rules_;
  // A deque: a module met for the first time deep inside another keeps the depths of the
  // frames open around it where they are.
  std::deque<std::pair<ModuleId, int>> Depths_;
  ModuleId Module_ = 0;
  int64_t ProblemAt_ = 0;
  long Problems_ = 0;
  bool Lost_ = false;  // a form was not known: nothing after it can be followed
  std::array<ClassAnswer, 8> Answers_;
  std::size_t NextAnswer_ = 0;  // the entry of Answers_ that the next class asked replaces
};

}  // namespace

WalkOutcome WalkObject(TStoreFile& F, WalkHandler& Handler, const WalkRules& Rules) {
  StateScope State(F.File, ParseKind::Read);
  ReportSink* Saved = State->Sink;
  Walk W(F, Handler, Rules);
  State->Sink = &W;
  WalkOutcome R;
  try {
    R = W.Run();
  } catch (...) {
    State->Sink = Saved;
    throw;
  }
  State->Sink = Saved;
  return R;
}

}  // namespace kestrel
