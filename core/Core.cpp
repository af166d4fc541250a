// SPDX-License-Identifier: Apache-2.0
#include "Core.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>

#include "FileBuffer.h"
#include "Pool.h"
#include "Stored.h"
#include "StreamState.h"

TStoredRec* RegistryHead = nullptr;
bool LogErrorsToFile = true;
bool ShowErrorBox = true;
std::string ErrorLogName = "errors.txt";

void TStoredObj::Load(TStoreFile&) {}
void TStoredObj::Save(TStoreFile&) const {}
void TStoredObj::Assign(const TStoredObj&) {}
const char* TStoredObj::ClassName() const { return "TStoredObj"; }

namespace kestrel {
namespace {

// Big blocks from a stream whose size cannot be known grow by this much at a time, so a damaged
// length costs at most one step of memory beyond the bytes that really arrive.
constexpr std::size_t kReadStep = std::size_t{1} << 20;
// Blocks are read past in steps of this size.
constexpr std::size_t kSmallBlock = kSmallClaim;
// Class names up to this length are read without a string of their own.
constexpr std::size_t kShortName = 64;

// The core's records, made on first use: the plug-in's start may register them before the
// module's other static objects are initialised.
TStoredRec& ArrayRec() {
  static TStoredRec Rec{"TArray", []() noexcept { return MakeStored<TArray>(1); }, nullptr};
  return Rec;
}
TStoredRec& ContainerRec() {
  static TStoredRec Rec{"TContainer", &MakeStored<TContainer>, nullptr};
  return Rec;
}

void* DefaultResize(void* Block, std::size_t Bytes) noexcept {
  if (Bytes == 0) {
    std::free(Block);
    return nullptr;
  }
  return std::realloc(Block, Bytes);
}

// A plain pointer, constant-initialised: arrays of other units' static objects may be made or
// destroyed before or after this unit's dynamic initialisation.
BlockResizeFn BlockResize = DefaultResize;

// The text of a report whose own memory cannot be had. Reserved when the core registers its
// classes, before any stream is read; messages are cut to it.
constexpr std::size_t kSpareText = 256;
std::string& SpareText() {
  static std::string Spare = [] {
    std::string S;
    S.reserve(kSpareText);
    return S;
  }();
  return Spare;
}

void StandardErrorBox(const std::string& Message) {
  std::cerr << Cp1251ToUtf8(Message) << '\n' << std::flush;
}

ErrorBoxFn ErrorBox = StandardErrorBox;

// Appends Message and CR LF to the log, creating it when absent, in one write. Any failure is
// swallowed: the box must still show the message. Plain system calls, so that nothing is
// allocated (the report may be about memory running out) and nothing waits: O_NONBLOCK makes
// a FIFO without a reader, or a full one, fail at once, and changes nothing for a regular file.
void AppendToLog(const std::string& Message) noexcept {
  const int Fd = open(ErrorLogName.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (Fd < 0) return;
  char LineBreak[] = {'\r', '\n'};
  iovec Parts[] = {{const_cast<char*>(Message.data()), Message.size()}, {LineBreak, 2}};
  (void)!writev(Fd, Parts, 2);  // a failed or short write (a full disk) is dropped
  close(Fd);
}

std::string Convert(const char* To, const char* From, std::string_view Text, bool Replace) {
  iconv_t Cd = iconv_open(To, From);
  if (Cd == reinterpret_cast<iconv_t>(-1)) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size() * 2);
  char* In = const_cast<char*>(Text.data());
  std::size_t InLeft = Text.size();
  char Buffer[256];
  while (InLeft > 0) {
    char* OutPtr = Buffer;
    std::size_t OutLeft = sizeof Buffer;
    const std::size_t R = iconv(Cd, &In, &InLeft, &OutPtr, &OutLeft);
    Out.append(Buffer, static_cast<std::size_t>(OutPtr - Buffer));
    if (R != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An unconvertible or malformed character: one "?" for it, then go on after it.
    if (!Replace) break;
    Out.push_back('?');
    std::size_t Skip = 1;
    const auto Lead = static_cast<unsigned char>(*In);
    if (Lead >= 0xF0)
      Skip = 4;
    else if (Lead >= 0xE0)
      Skip = 3;
    else if (Lead >= 0xC0)
      Skip = 2;
    Skip = std::min(Skip, InLeft);
    // A malformed sequence is replaced byte by byte, so that what follows it is not lost.
    for (std::size_t k = 1; k < Skip; ++k) {
      if ((static_cast<unsigned char>(In[k]) & 0xC0) != 0x80) {
        Skip = k;
        break;
      }
    }
    In += Skip;
    InLeft -= Skip;
  }
  iconv_close(Cd);
  return Out;
}

}  // namespace

// Judged by itself: no error of an earlier transfer is left pending. The stream belongs to the
// calling thread, so the unlocked forms are safe and much cheaper for the many small fields of
// a scene.
std::size_t TransferThroughStream(TStoreFile& F, void* Buffer, std::size_t Count) {
  if (!F.File || Count == 0) return 0;
  clearerr_unlocked(F.File);
  return fread_unlocked(Buffer, 1, Count, F.File);
}

thread_local constinit ThreadParses Parses;

StreamState* FindState(std::FILE* File, ParseKind Kind) noexcept {
  for (StreamState* S = Parses.Innermost; S; S = S->Outer)
    if (S->File == File && S->Kind == Kind) return S;
  return nullptr;
}

void StateScope::Enter(std::FILE* File, ParseKind Kind) noexcept {
  State_ = FindState(File, Kind);
  if (State_) return;
  StreamState& Own = Own_.emplace();
  Own.File = File;
  Own.Kind = Kind;
  Own.Outer = Parses.Innermost;
  Parses.Innermost = State_ = &Own;
}

ReportSink* CurrentSink() noexcept { return Parses.Innermost ? Parses.Innermost->Sink : nullptr; }

StreamState* FindObserved() noexcept {
  if (Parses.ObservedReads == 0) return nullptr;
  for (StreamState* S = Parses.Innermost; S; S = S->Outer)
    if (S->Kind == ParseKind::Read && S->Observer) return S;
  return nullptr;
}

int64_t TellThroughStream(TStoreFile& F) {
  return F.File ? static_cast<int64_t>(ftello(F.File)) : -1;
}

std::string Cp1251ToUtf8(std::string_view Text) {
  // Every byte of Windows-1251 but 0x98 has a character; that one shows as "?". A single-byte
  // code maps byte by byte, so each byte's UTF-8 is asked of the converter once, and the table
  // does the rest without opening a converter per call.
  struct Utf8Of {
    char Bytes[4];
    uint8_t Size;
  };
  static const auto Table = [] {
    std::array<Utf8Of, 256> T{};
    for (int B = 0; B < 256; ++B) {
      const char C = static_cast<char>(B);
      const std::string U = Convert("UTF-8", "WINDOWS-1251", std::string_view(&C, 1), true);
      auto& E = T[static_cast<std::size_t>(B)];
      E.Size = static_cast<uint8_t>(std::min<std::size_t>(U.size(), sizeof E.Bytes));
      std::memcpy(E.Bytes, U.data(), E.Size);
    }
    return T;
  }();
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (const char C : Text) {
    const Utf8Of& E = Table[static_cast<unsigned char>(C)];
    Out.append(E.Bytes, E.Size);
  }
  return Out;
}

std::string Utf8ToCp1251(std::string_view Text) {
  return Convert("WINDOWS-1251", "UTF-8", Text, true);
}

std::string PrintableName(std::string_view Name, std::size_t Shown) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (std::size_t I = 0; I < Name.size() && I < Shown; ++I) {
    const auto C = static_cast<unsigned char>(Name[I]);
    if (C < 0x20 || C == 0x7F || C == '\\') {
      Out += "\\x";
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    } else {
      Out += static_cast<char>(C);
    }
  }
  if (Name.size() > Shown) Out += "...";
  return Out;
}

void Report(MessageView Message, std::string_view Detail) noexcept {
  if (ReportSink* Sink = CurrentSink()) {
    // A walk tells its handler what the loader would report.
    try {
      std::string Text;
      Text.append(Message.Text).append(Detail);
      Sink->Take(Message.Kind, Text);
    } catch (const std::bad_alloc&) {
      Sink->Take(Message.Kind, Message.Text);
    }
    return;
  }
  try {
    std::string Text;
    Text.reserve(Message.Text.size() + Detail.size());
    Text.append(Message.Text).append(Detail);
    NoteReport(Message.Kind, Text);
    ReportError(Text);
    return;
  } catch (const std::bad_alloc&) {
  }
  try {
    // Threads that run out of memory at once take turns with the one spare text.
    static std::mutex SpareInUse;
    const std::lock_guard<std::mutex> Lock(SpareInUse);
    std::string& Spare = SpareText();
    Spare.assign(Message.Text.substr(0, Spare.capacity()));  // within the reserve: no allocation
    ReportError(Spare);
  } catch (const std::bad_alloc&) {
    // Not even the spare text could be made (memory ran out before the first report).
  }
}

void ReportName(MessageView Message, std::string_view Name) noexcept {
  try {
    Report(Message, PrintableName(Name));
  } catch (const std::bad_alloc&) {
    Report(Message);
  }
}

void SetBlockResize(BlockResizeFn Resize) { BlockResize = Resize ? Resize : DefaultResize; }

void SetErrorBox(ErrorBoxFn Box) { ErrorBox = Box ? Box : StandardErrorBox; }
ErrorBoxFn GetErrorBox() { return ErrorBox; }

// The registry's records by name. The registry is a list that hosts may link into by hand
// (setting a record's Next and the head themselves), so the index is a snapshot of the list
// that is only trusted after the list has been checked against it: pointer by pointer, which
// costs no name comparison. Every name maps to the first record of the snapshot that carries
// it, so the record registered last is still found first; a name the index does not know is
// looked for in the list itself, and a list that no longer matches is indexed again.
class TRegistryIndex {
 public:
  // Whether the list from RegistryHead is the one indexed, indexing it again when not. When
  // memory for the index cannot be had it throws std::bad_alloc and indexes nothing.
  void Check() {
    if (Matches()) return;
    Head_ = Tail_ = nullptr;
    Chain_.clear();
    Slots_.clear();
    std::vector<TStoredRec*> Chain;
    for (TStoredRec* Rec = RegistryHead; Rec && Chain.size() < kIndexed; Rec = Rec->Next)
      Chain.push_back(Rec);
    std::size_t Size = 16;
    while (Size < 2 * Chain.size()) Size *= 2;
    std::vector<int32_t> Slots(Size, -1);
    for (std::size_t I = 0; I < Chain.size(); ++I) {
      std::size_t At = Hash(Chain[I]->Name) & (Size - 1);
      while (Slots[At] >= 0 && Chain[static_cast<std::size_t>(Slots[At])]->Name != Chain[I]->Name)
        At = (At + 1) & (Size - 1);
      if (Slots[At] < 0) Slots[At] = static_cast<int32_t>(I);  // the first of a name stays
    }
    Head_ = RegistryHead;
    Tail_ = Chain.empty() ? nullptr : Chain.back()->Next;
    Chain_.swap(Chain);
    Slots_.swap(Slots);
  }

  // The first record named Name, for a list that Check found indexed and that has not changed
  // since, but for its head, which is looked at again.
  TStoredRec* Find(std::string_view Name) {
    if (RegistryHead != Head_) Check();
    if (!Slots_.empty()) {
      const std::size_t Mask = Slots_.size() - 1;
      for (std::size_t At = Hash(Name) & Mask; Slots_[At] >= 0; At = (At + 1) & Mask) {
        TStoredRec* Rec = Chain_[static_cast<std::size_t>(Slots_[At])];
        if (Rec->Name == Name) return Rec;
      }
    }
    // Not indexed: a list longer than the index, or a record renamed.
    for (TStoredRec* Rec = RegistryHead; Rec; Rec = Rec->Next)
      if (Rec->Name == Name) return Rec;
    return nullptr;
  }

 private:
  static constexpr std::size_t kIndexed = 4096;  // records; a longer list is searched beyond

  // A few loads and multiplications, not a loop over the name: class names are short, and
  // the first and last eight bytes of one tell it from the others well enough for a probe.
  static std::size_t Hash(std::string_view Name) {
    const char* P = Name.data();
    const std::size_t N = Name.size();
    uint64_t A = 0, B = 0;
    if (N >= 8) {
      std::memcpy(&A, P, 8);
      std::memcpy(&B, P + N - 8, 8);
    } else if (N >= 4) {
      uint32_t X = 0, Y = 0;
      std::memcpy(&X, P, 4);
      std::memcpy(&Y, P + N - 4, 4);
      A = X;
      B = Y;
    } else if (N > 0) {
      A = static_cast<unsigned char>(P[0]) |
          static_cast<unsigned>(static_cast<unsigned char>(P[N / 2])) << 8 |
          static_cast<unsigned>(static_cast<unsigned char>(P[N - 1])) << 16;
    }
    const uint64_t H =
        ((A ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull) ^ ((B + N) * 0x94D049BB133111EBull);
    return static_cast<std::size_t>(H ^ (H >> 31));
  }

  bool Matches() const {
    if (RegistryHead != Head_ || (Head_ && Chain_.empty())) return false;
    const TStoredRec* Rec = RegistryHead;
    for (const TStoredRec* Indexed : Chain_) {
      if (Rec != Indexed) return false;
      Rec = Rec->Next;
    }
    return Rec == Tail_;
  }

  TStoredRec* Head_ = nullptr;
  TStoredRec* Tail_ = nullptr;  // the Next of the last record indexed
  std::vector<TStoredRec*> Chain_;
  std::vector<int32_t> Slots_;  // indices into Chain_, -1 for none
};

namespace {

// Each thread keeps an index of its own: a look-up may index the list again, and the parses of
// two threads must not share what it changes.
TRegistryIndex& Index() {
  thread_local TRegistryIndex I;
  return I;
}

}  // namespace

namespace {

// The first record named Name of the list as it stands, checked against the index.
TStoredRec* FindInCheckedList(std::string_view Name) {
  if (Name.size() > kLongestClassName) return nullptr;
  try {
    Index().Check();
    return Index().Find(Name);
  } catch (const std::bad_alloc&) {
    // No memory for the index: the list itself answers.
    for (TStoredRec* Rec = RegistryHead; Rec; Rec = Rec->Next)
      if (Rec->Name == Name) return Rec;
    return nullptr;
  }
}

}  // namespace

TStoredRec* FindStoredClass(std::string_view Name) {
  // Asked while this thread reads, writes or copies (a walk's rules ask for every frame), the
  // parse's own look-up answers: the list is not checked again inside it.
  if (StreamState* State = Parses.Innermost) return FindStoredClassIn(*State, Name);
  return FindInCheckedList(Name);
}

TStoredRec* FindStoredClassIn(StreamState& State, std::string_view Name) {
  if (Name.size() > kLongestClassName) return nullptr;
  // A scene names a few classes over and over (a facet, its indices, the next facet): the records
  // found last answer first. They stay the first of their names for the whole parse, since
  // records are linked at start, not while a stream is read.
  for (TStoredRec* Rec : State.Recent)
    if (Rec && SameName(Rec->Name, Name)) return Rec;
  TStoredRec* Rec = nullptr;
  if (!State.Index) {
    // The list is checked against the index once per parse.
    Rec = FindInCheckedList(Name);
    State.Index = &Index();
  } else {
    try {
      Rec = State.Index->Find(Name);
    } catch (const std::bad_alloc&) {
      Rec = FindInCheckedList(Name);
    }
  }
  if (Rec) State.Recent[State.RecentNext++ % std::size(State.Recent)] = Rec;
  return Rec;
}

std::size_t ReadSome(TStoreFile& F, void* Buffer, std::size_t Count) {
  return ReadField(F, Buffer, Count);
}

std::size_t ReadClaimed(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                        const std::function<std::byte*(std::size_t)>& Reserve) {
  if (Claimed == 0 || Unit == 0) return 0;
  if (Claimed <= kSmallClaim) return ReadSmallClaim(F, Claimed, Unit, Reserve);
  std::size_t Consumed = 0, Placed = 0;
  bool Refused = false;  // Reserve gave null: memory could not be had
  std::byte Scrap[kSmallBlock];
  // Reads past the bytes up to Until that are not kept, so that the stream stays in step.
  const auto Skip = [&](std::size_t Until) {
    while (Consumed < Until) {
      const std::size_t Now = Transfer(F, Scrap, std::min(kSmallBlock, Until - Consumed));
      if (Now == 0) break;
      Consumed += Now;
    }
  };
  if (const int64_t Left = BytesLeft(F); Left >= 0) {
    // A known size: never allocate more than the rest of the file can fill.
    const auto Take =
        static_cast<std::size_t>(std::min<uint64_t>(Claimed, static_cast<uint64_t>(Left)));
    const std::size_t Use = Take - Take % Unit;
    if (Use > 0) {
      if (std::byte* To = Reserve(Use)) {
        Consumed = Transfer(F, To, Use);
        Placed = Consumed - Consumed % Unit;
      } else {
        Refused = true;
      }
    }
    // The bytes of a unit the file holds only in part are read past, not kept.
    Skip(Take);
    // Meet the end, as a plain read of the whole claim would, so that readers of the following
    // fields see at once that nothing is left.
    unsigned char Probe = 0;
    if (Consumed < Claimed && Transfer(F, &Probe, 1) == 1) ungetc(Probe, F.File);
  } else if (Unit > kReadStep) {
    // Unknown size, items larger than a step: each item is gathered aside in steps as its
    // bytes arrive, and placed once it is whole.
    std::vector<std::byte> Stage;
    while (Consumed < Claimed && !Refused) {
      std::size_t Got = 0;
      while (Got < Unit) {
        const std::size_t Want = std::min(kReadStep, Unit - Got);
        try {
          Stage.resize(Got + Want);
        } catch (const std::bad_alloc&) {
          Refused = true;
          break;
        }
        const std::size_t Now = Transfer(F, Stage.data() + Got, Want);
        Got += Now;
        Consumed += Now;
        if (Now < Want) break;
      }
      if (Refused) {
        Skip(Claimed);
        break;
      }
      if (Got < Unit) break;
      std::byte* To = Reserve(Placed + Unit);
      if (!To) {
        Refused = true;
        Skip(Claimed);
        break;
      }
      std::memcpy(To + Placed, Stage.data(), Unit);
      Placed += Unit;
    }
  } else {
    // Unknown size (a pipe): grow in bounded steps of whole units as the bytes arrive.
    const std::size_t Step = kReadStep - kReadStep % Unit;
    while (Consumed < Claimed) {
      const std::size_t Want = std::min(Step, Claimed - Consumed);
      std::byte* To = Reserve(Placed + Want);
      if (!To) {
        Refused = true;
        Skip(Claimed);
        break;
      }
      const std::size_t Now = Transfer(F, To + Placed, Want);
      Consumed += Now;
      Placed += Now - Now % Unit;
      if (Now < Want) break;
    }
  }
  if (Refused || Consumed < Claimed) Report(msg::ReadError);
  return Placed;
}

namespace {

int64_t FileSize(std::FILE* File) {
  const int Fd = fileno(File);
  struct stat St {};
  if (Fd < 0 || fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return -1;
  return static_cast<int64_t>(St.st_size);
}

}  // namespace

std::size_t ReadClaimedChunks(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                              const std::function<void(const std::byte*, std::size_t)>& Take) {
  if (Claimed == 0 || Unit == 0) return 0;
  if (Claimed <= kSmallBlock) {
    // One chunk, through the stack (a scene's many small arrays).
    std::byte Scrap[kSmallBlock];
    const std::size_t Consumed = Transfer(F, Scrap, Claimed);
    const std::size_t Whole = Consumed - Consumed % Unit;
    if (Whole > 0) Take(Scrap, Whole);
    if (Consumed < Claimed) Report(msg::ReadError);
    return Whole;
  }
  // As ReadClaimed: a known size bounds the read by the rest of the file; otherwise the bytes
  // are taken as they come. Chunks hold whole units; a unit larger than a chunk is gathered.
  const int64_t Left = BytesLeft(F);
  const std::size_t Take_ =
      Left >= 0 ? static_cast<std::size_t>(std::min<uint64_t>(Claimed, static_cast<uint64_t>(Left)))
                : Claimed;
  const std::size_t Chunk = std::max(Unit, kSmallBlock * 16 - (kSmallBlock * 16) % Unit);
  std::vector<std::byte> Buffer;
  std::size_t Consumed = 0, Placed = 0, Held = 0;
  while (Consumed < Take_) {
    const std::size_t Want = std::min({kReadStep, Chunk - Held, Take_ - Consumed});
    if (Buffer.size() < Held + Want) Buffer.resize(Held + Want);
    const std::size_t Now = Transfer(F, Buffer.data() + Held, Want);
    Consumed += Now;
    Held += Now;
    const std::size_t Whole = Held - Held % Unit;
    if (Whole > 0 && (Held == Chunk || Now < Want || Consumed == Take_)) {
      Take(Buffer.data(), Whole);
      Placed += Whole;
      std::memmove(Buffer.data(), Buffer.data() + Whole, Held - Whole);
      Held -= Whole;
    }
    if (Now < Want) break;
  }
  if (Left >= 0 && Consumed < Claimed) {
    unsigned char Probe = 0;
    if (Transfer(F, &Probe, 1) == 1) ungetc(Probe, F.File);
  }
  if (Consumed < Claimed) Report(msg::ReadError);
  return Placed;
}

int64_t BytesLeft(TStoreFile& F) {
  if (!F.File) return 0;
  // A parse under way asks the size once; the file does not change while it is read.
  StreamState* State = FindState(F.File, ParseKind::Read);
  int64_t Size = State ? State->Size : -2;
  if (Size == -2) {
    Size = FileSize(F.File);
    if (State) State->Size = Size;
  }
  if (Size < 0) return -1;
  const off_t Pos = ftello(F.File);
  if (Pos < 0) return -1;
  return std::max<int64_t>(0, Size - static_cast<int64_t>(Pos));
}

uint64_t PassBytes(TStoreFile& F, uint64_t Claimed) {
  if (!F.File || Claimed == 0) return 0;
  const int64_t Left = BytesLeft(F);
  if (Left >= 0) {
    const uint64_t Take = std::min<uint64_t>(Claimed, static_cast<uint64_t>(Left));
    if (Take > 0 && fseeko(F.File, static_cast<off_t>(Take), SEEK_CUR) != 0) return 0;
    // Meet the end, as a read of the whole claim would.
    unsigned char Probe = 0;
    if (Take < Claimed && Transfer(F, &Probe, 1) == 1) ungetc(Probe, F.File);
    return Take;
  }
  std::byte Scrap[kSmallBlock];
  uint64_t Passed = 0;
  while (Passed < Claimed) {
    const std::size_t Now = Transfer(
        F, Scrap, static_cast<std::size_t>(std::min<uint64_t>(kSmallBlock, Claimed - Passed)));
    if (Now == 0) break;
    Passed += Now;
  }
  return Passed;
}

namespace {

// How many destructions may run inside one another on this thread, and the destructions that
// had to wait because that many were under way.
thread_local int DisposeDepth = 0;
thread_local bool AnyDeferred = false;
std::deque<std::unique_ptr<TStoredObj>>& Deferred() {
  thread_local std::deque<std::unique_ptr<TStoredObj>> Queue;
  return Queue;
}

// Destroys Obj one level deeper than the caller.
void DestroyNested(std::unique_ptr<TStoredObj>& Obj) noexcept {
  ++DisposeDepth;
  Obj.reset();
  --DisposeDepth;
}

}  // namespace

void Dispose(std::unique_ptr<TStoredObj>&& Owned) noexcept {
  std::unique_ptr<TStoredObj> Obj = std::move(Owned);
  if (!Obj) return;
  if (DisposeDepth >= kMaxDisposeDepth) {
    try {
      Deferred().push_back(std::move(Obj));
      AnyDeferred = true;
      return;
    } catch (const std::bad_alloc&) {
      // Out of memory: destroy it here, one level deeper.
    }
  }
  DestroyNested(Obj);
  if (DisposeDepth > 0 || !AnyDeferred) return;
  // The outermost destruction takes the waiting ones in the order they came, each from the
  // top again; what they defer in turn joins the end of the queue.
  auto& Queue = Deferred();
  while (!Queue.empty()) {
    std::unique_ptr<TStoredObj> Next = std::move(Queue.front());
    Queue.pop_front();
    DestroyNested(Next);
  }
  AnyDeferred = false;
}

// The stream belongs to the calling thread (as in Transfer): its lock is not taken, which with
// other threads running would cost an atomic operation for every slot of a container.
bool AtEnd(TStoreFile& F) { return !F.File || feof_unlocked(F.File); }

void ReleaseCoreNames() {
  // The records stay linked; only their names go, then the log name.
  std::string().swap(ContainerRec().Name);
  std::string().swap(ArrayRec().Name);
  std::string().swap(ErrorLogName);
}

}  // namespace kestrel

using namespace kestrel;

void RegisterStoredClass(TStoredRec& Rec) {
  // A record is registered once. Linked again while it is in the list, it would follow itself,
  // at once or through the records in front of it, and every search of the list would go round
  // for ever: a record already in the list stays where it is.
  for (const TStoredRec* In = RegistryHead; In; In = In->Next)
    if (In == &Rec) return;
  Rec.Next = RegistryHead;
  RegistryHead = &Rec;
}

void ReadBlock(TStoreFile& F, void* Buffer, int32_t Count) {
  if (Count > 0) ReadField(F, Buffer, static_cast<std::size_t>(Count));
}

void WriteBlock(TStoreFile& F, const void* Buffer, int32_t Count) {
  if (Count <= 0) return;
  if (F.File && filebuf::PutBuffered(F.File, Buffer, static_cast<std::size_t>(Count))) return;
  std::size_t Put = 0;
  if (F.File) {
    clearerr_unlocked(F.File);
    Put = fwrite_unlocked(Buffer, 1, static_cast<std::size_t>(Count), F.File);
  }
  if (Put < static_cast<std::size_t>(Count)) Report(msg::WriteError);
}

void ReadString(TStoreFile& F, std::string& S) { (void)kestrel::ReadStringAs(F, S); }

kestrel::StringRead kestrel::ReadStringAs(TStoreFile& F, std::string& S) {
  StringRead R;
  R.LengthRead = ReadField(F, &R.Length, sizeof R.Length) == sizeof R.Length;
  if (!R.LengthRead) R.Length = 0;
  return ReadStringBody(F, R, S);
}

kestrel::StringRead kestrel::ReadStringBody(TStoreFile& F, StringRead R, std::string& S) {
  S.clear();
  const uint64_t Claimed = ClaimOfString(R.Length);
  if (Claimed == 0) return R;
  // A length the rest of the file cannot hold gives the characters that are there.
  const std::size_t Got =
      ReadClaimed(F, static_cast<std::size_t>(Claimed), 1, [&](std::size_t N) noexcept {
        try {
          S.resize(N);
        } catch (const std::bad_alloc&) {
          return static_cast<std::byte*>(nullptr);  // S keeps what it held
        }
        return reinterpret_cast<std::byte*>(S.data());
      });
  S.resize(std::min(Got, S.size()));
  return R;
}

kestrel::StringRead kestrel::ReadStringKept(TStoreFile& F, std::string& S, std::size_t Keep) {
  StringRead R;
  R.LengthRead = ReadField(F, &R.Length, sizeof R.Length) == sizeof R.Length;
  if (!R.LengthRead) R.Length = 0;
  return ReadStringBodyKept(F, R, S, Keep);
}

kestrel::StringRead kestrel::ReadStringBodyKept(TStoreFile& F, StringRead R, std::string& S,
                                                std::size_t Keep) {
  const uint64_t Claimed = ClaimOfString(R.Length);
  if (Claimed <= Keep) return ReadStringBody(F, R, S);
  StringRead Head = R;
  Head.Length = static_cast<int32_t>(Keep);
  (void)ReadStringBody(F, Head, S);
  // A short head was reported, and the stream met its end; a head refused for memory was read
  // past and reported: the rest is read past without a second report.
  if (S.size() < Keep && AtEnd(F)) return R;
  const uint64_t Rest = Claimed - Keep;
  R.Passed = PassBytes(F, Rest);
  if (R.Passed < Rest && S.size() == Keep) Report(msg::ReadError);
  return R;
}

namespace {

// A string's length and characters. A short one (a frame's class name, most names) goes out in
// one put when the stream's buffer has room for it, so that a frame's name costs no string of
// its own.
void WriteText(TStoreFile& F, std::string_view S) {
  // Strings of the object model are far below 2 GiB; a longer one could not be framed.
  const auto Length =
      static_cast<int32_t>(std::min<std::size_t>(S.size(), std::numeric_limits<int32_t>::max()));
  if (F.File && S.size() <= kShortName) {
    char Head[sizeof Length + kShortName];
    std::memcpy(Head, &Length, sizeof Length);
    std::memcpy(Head + sizeof Length, S.data(), S.size());
    if (filebuf::PutBuffered(F.File, Head, sizeof Length + S.size())) return;
  }
  WriteBlock(F, &Length, sizeof Length);
  WriteBlock(F, S.data(), Length);
}

}  // namespace

void WriteString(TStoreFile& F, const std::string& S) { WriteText(F, S); }

namespace {

// A new object of the registry's class named Name, filled by FillIn (its Load or Assign); null
// after a report when nesting is too deep, no record matches (Unregistered + the name) or the
// factory gives nothing. Fate tells which.
template <class Fill>
std::unique_ptr<TStoredObj> MakeByName(StreamState& State, std::string_view Name,
                                       MessageView Unregistered, Fill&& FillIn, FrameFate& Fate) {
  DepthGuard Depth(State);
  if (Depth.TooDeep()) {
    ReportName(msg::TooDeep, Name);
    Fate = FrameFate::TooDeep;
    return nullptr;
  }
  TStoredRec* Rec = FindStoredClassIn(State, Name);
  if (!Rec) {
    ReportName(Unregistered, Name);
    Fate = FrameFate::Unregistered;
    return nullptr;
  }
  std::unique_ptr<TStoredObj> Obj = Rec->Factory ? Rec->Factory() : nullptr;
  if (!Obj) {
    Report(msg::CreateFailed, Rec->Name);
    Fate = FrameFate::Unregistered;
    return nullptr;
  }
  Fate = FrameFate::Read;
  try {
    FillIn(*Obj);
  } catch (const std::bad_alloc&) {
    // The library's own classes catch this where it happens; a class of a host's may not.
    Dispose(std::move(Obj));
    Report(msg::CreateFailed, Rec->Name);
  }
  return Obj;
}

}  // namespace

namespace {

// The class name of a frame whose length and characters the stream's buffer holds, passed;
// empty, with nothing read, when it does not hold them or the name is not a short one.
std::string_view PassHeldName(TStoreFile& F) {
  if (!F.File) return {};
  const std::byte* Held = filebuf::PeekBuffered(F.File, sizeof(int32_t));
  if (!Held) return {};
  int32_t Length = 0;
  std::memcpy(&Length, Held, sizeof Length);
  if (Length <= 0 || Length > static_cast<int32_t>(kShortName)) return {};
  const std::size_t Frame = sizeof Length + static_cast<std::size_t>(Length);
  if (!filebuf::PeekBuffered(F.File, Frame)) return {};
  filebuf::PassBuffered(F.File, Frame);
  return {reinterpret_cast<const char*>(Held) + sizeof Length, static_cast<std::size_t>(Length)};
}

// The frame at the stream's position, read for State; Note is an observed read's note of it,
// or null.
std::unique_ptr<TStoredObj> ReadFrame(StreamState& State, TStoreFile& F, FrameNote* Note) {
  if (!Note) {
    // The name is looked up where the stream's buffer holds it, which stays as it is until the
    // stream is read again: the object's Load, or the skip of a branch refused for its depth,
    // which takes a copy.
    if (const std::string_view Held = PassHeldName(F); !Held.empty()) {
      FrameFate Fate = FrameFate::Read;
      auto Obj = MakeByName(
          State, Held, msg::ReadUnregistered,
          [&](TStoredObj& Made) {
            State.PendingItems = nullptr;
            State.PendingItemSize = 0;
            Made.Load(F);
          },
          Fate);
      if (Fate == FrameFate::TooDeep) {
        char Name[kShortName];
        std::memcpy(Name, Held.data(), Held.size());
        SkipBranch(F, {Name, Held.size()});
      }
      return Obj;
    }
  }
  const bool Noted = Note && Note->Observer;
  // Class names are short: one is read into a buffer here, and only a longer one into a string
  // of its own, with ReadString's rules either way.
  char Short[kShortName];
  std::string Long;
  std::string_view Name;
  StringRead Length;
  Length.LengthRead = ReadField(F, &Length.Length, sizeof Length.Length) == sizeof Length.Length;
  if (!Length.LengthRead) Length.Length = 0;
  if (Length.Length > 0 && Length.Length <= static_cast<int32_t>(kShortName)) {
    Name = {Short, ReadField(F, Short, static_cast<std::size_t>(Length.Length))};
  } else if (Length.Length > 0) {
    // A name longer than any class's is of none: only its start is kept.
    Length = ReadStringBodyKept(F, Length, Long, kLongestClassName + 1);
    Name = Long;
    if (Note) Note->NamePassed = Length.Passed;
  }
  if (Name.empty()) {
    if (Noted) NoteNullFrame(*Note, F, Length.Length < 0);
    return nullptr;
  }
  FrameFate Fate = FrameFate::Read;
  auto Obj = MakeByName(
      State, Name, msg::ReadUnregistered,
      [&](TStoredObj& Made) {
        if (Noted) NoteFrameBegin(*Note, F, Name, State.Depth, FrameFate::Read);
        State.PendingItems = Note ? Note->Items : nullptr;
        State.PendingItemSize = Note ? Note->ItemSize : 0;
        Made.Load(F);
      },
      Fate);
  // A branch refused for its depth is read past as a whole, so that what follows it is read
  // in step: one report for the branch, however deep it goes.
  if (Fate == FrameFate::TooDeep) SkipBranch(F, Name);
  if (Noted) {
    if (Fate != FrameFate::Read) NoteFrameBegin(*Note, F, Name, State.Depth + 1, Fate);
    NoteFrameEnd(*Note, F);
  }
  return Obj;
}

}  // namespace

std::unique_ptr<TStoredObj> ReadObject(TStoreFile& F) {
  StateScope State(F.File, ParseKind::Read);
  // Only an observed read notes its frames (and only one sets what the note takes up); the
  // others make no note at all.
  if (Parses.ObservedReads == 0) return ReadFrame(*State, F, nullptr);
  FrameNote Note = TakeFrameNote(*State, F);
  return ReadFrame(*State, F, &Note);
}

void WriteObject(TStoreFile& F, const TStoredObj* Obj) {
  if (!Obj) {
    WriteString(F, std::string());
    return;
  }
  // What is written must read back whole: an object deeper than a reader takes is written as
  // null, and reported.
  StateScope State(F.File, ParseKind::Write);
  DepthGuard Depth(*State);
  if (Depth.TooDeep()) {
    ReportName(msg::TooDeep, Obj->ClassName());
    WriteString(F, std::string());
    return;
  }
  WriteText(F, Obj->ClassName());
  Obj->Save(F);
}

std::unique_ptr<TStoredObj> CloneObject(const TStoredObj* Source) {
  if (!Source) return nullptr;
  StateScope State(nullptr, ParseKind::Copy);
  FrameFate Fate = FrameFate::Read;
  return MakeByName(
      *State, Source->ClassName(), msg::CloneUnregistered,
      [&](TStoredObj& Obj) { Obj.Assign(*Source); }, Fate);
}

void ReportError(const std::string& Message) noexcept {
  if (LogErrorsToFile) AppendToLog(Message);
  if (ShowErrorBox) {
    try {
      ErrorBox(Message);
    } catch (...) {
      // A box that fails must not turn a report into a failure of the reporting operation.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TStoredObj's blocks

void* TStoredObj::operator new(std::size_t Bytes) {
  if (Bytes > kLargestPooled || !PoolsOn()) return ::operator new(Bytes);
  if (void* Block = PoolAllocate(Bytes)) return Block;
  throw std::bad_alloc();
}

void TStoredObj::operator delete(void* Block, std::size_t Bytes) noexcept {
  // PoolsOn is fixed from the first allocation on, so the block goes back where it came from.
  if (Bytes > kLargestPooled || !PoolsOn()) {
    ::operator delete(Block);
  } else {
    PoolRelease(Block);
  }
}

// ---------------------------------------------------------------------------------------------
// TArray

void TArray::FreeBlock::operator()(void* P) const noexcept { BlockResize(P, 0); }

TArray::TArray(int32_t ItemSize) : ItemSize(ItemSize) {}

// A pool's block goes back to its pool; one of the block-resize function goes with Data.
TArray::~TArray() {
  if (Pooled_) PoolRelease(Data.release());
}

void TArray::SetCapacity(int32_t N) {
  if (N < Count || N < 0) return;
  const int64_t Bytes = int64_t{N} * ItemSize;
  if (Bytes >= std::numeric_limits<int32_t>::max() || Bytes < 0) return;
  // Out of memory: the old block and capacity stay.
  if (!ResizeBlock(static_cast<std::size_t>(Bytes))) return;
  Capacity = N;
}

bool TArray::ResizeBlock(std::size_t Bytes) noexcept {
  if (Bytes == 0) {
    if (Pooled_) PoolRelease(Data.release());
    Data.reset();
    Pooled_ = false;
    return true;
  }
  if (Pooled_ && Bytes <= PoolBlockBytes(Data.get())) return true;
  // A block of the block-resize function stays its own; a small new one is a pool's while
  // that function is the default (one of a program's own sees every block).
  const bool ToPool =
      !(Data && !Pooled_) && Bytes <= kLargestPooled && BlockResize == DefaultResize && PoolsOn();
  if (!Pooled_ && !ToPool) {
    void* Grown = BlockResize(Data.get(), Bytes);
    if (!Grown) return false;
    (void)Data.release();
    Data.reset(static_cast<std::byte*>(Grown));
    return true;
  }
  void* Moved = ToPool ? PoolAllocate(Bytes) : BlockResize(nullptr, Bytes);
  if (!Moved) return false;
  if (Data) std::memcpy(Moved, Data.get(), std::min(Bytes, PoolBlockBytes(Data.get())));
  if (Pooled_) PoolRelease(Data.release());
  Data.reset(static_cast<std::byte*>(Moved));
  Pooled_ = ToPool;
  return true;
}

void TArray::SetCount(int32_t N) {
  if (N < 0) return;
  if (N > Capacity) SetCapacity(N);
  if (N > Capacity) return;
  Count = N;
}

void TArray::Add(const void* Item) {
  if (Capacity <= Count) SetCapacity(Capacity + 8);
  if (Capacity <= Count || ItemSize <= 0) return;
  std::memcpy(Data.get() + int64_t{Count} * ItemSize, Item, static_cast<std::size_t>(ItemSize));
  ++Count;
}

void TArray::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count) return;
  if (ItemSize > 0) {
    std::byte* At = Data.get() + int64_t{Index} * ItemSize;
    std::memmove(At, At + ItemSize,
                 static_cast<std::size_t>(int64_t{Count - Index - 1} * ItemSize));
  }
  --Count;
}

void TArray::GetItem(int32_t Index, void* Buffer) const {
  if (Index < 0 || Index >= Count || ItemSize <= 0) return;
  std::memcpy(Buffer, Data.get() + int64_t{Index} * ItemSize, static_cast<std::size_t>(ItemSize));
}

void TArray::SetItem(int32_t Index, const void* Buffer) {
  if (Index < 0 || Index >= Count || ItemSize <= 0) return;
  std::memcpy(Data.get() + int64_t{Index} * ItemSize, Buffer, static_cast<std::size_t>(ItemSize));
}

void TArray::Clear() {
  Count = 0;
  SetCapacity(0);
}

// The array's stored form is ArrayForm() (Stored.cpp), whose body part reads and writes it.
void TArray::Load(TStoreFile& F) { LoadParts(F, *this, ArrayForm()); }
void TArray::Save(TStoreFile& F) const { SaveParts(F, *this, ArrayForm()); }
void TArray::Assign(const TStoredObj& Source) { AssignParts(Source, *this, ArrayForm()); }

const char* TArray::ClassName() const { return "TArray"; }

// ---------------------------------------------------------------------------------------------
// TContainer

TContainer::~TContainer() { Clear(); }

void TContainer::SetCapacity(int32_t N) {
  if (N < Count || N < 0 || N > kMaxContainerCapacity) return;
  const auto Slots = static_cast<std::size_t>(N);
  try {
    // Exactly N references: resize alone would grow by the vector's own policy (up to twice
    // N), and the shrink after it would copy the block once more.
    if (Slots > Items.capacity()) Items.reserve(Slots);
    Items.resize(Slots);
    if (Items.capacity() > Slots) Items.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return;  // out of memory: the old slots and capacity stay
  }
  Capacity = N;
}

void TContainer::SetCount(int32_t N) {
  if (N < 0) return;
  if (N > Count) {
    if (N > Capacity) SetCapacity(N);
    if (N > Capacity) return;
  } else {
    for (int32_t I = N; I < Count; ++I) Dispose(std::move(Items[static_cast<std::size_t>(I)]));
  }
  Count = N;
}

TStoredObj* TContainer::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count) {
    Report(msg::ContainerRange);
    return nullptr;
  }
  return Items[static_cast<std::size_t>(Index)].get();
}

void TContainer::Clear() {
  SetCount(0);
  SetCapacity(0);
}

// The container's stored form is ContainerForm() (Stored.cpp).
void TContainer::Load(TStoreFile& F) { LoadParts(F, *this, ContainerForm()); }
void TContainer::Save(TStoreFile& F) const { SaveParts(F, *this, ContainerForm()); }
void TContainer::Assign(const TStoredObj& Source) { AssignParts(Source, *this, ContainerForm()); }

const char* TContainer::ClassName() const { return "TContainer"; }

void RegisterCoreClasses() {
  RegisterStoredClass(kestrel::ArrayRec());
  RegisterStoredClass(kestrel::ContainerRec());
  kestrel::AddStoredForm(ArrayForm());
  kestrel::AddStoredForm(ContainerForm());
  try {
    (void)kestrel::SpareText();
  } catch (const std::bad_alloc&) {
    // Tried again at the first report that needs it.
  }
}
