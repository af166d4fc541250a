#include "Core.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>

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
// Blocks up to this size are read into the stack first, so that a damaged length near the end
// of a file never allocates more than the bytes that were there.
constexpr std::size_t kSmallBlock = 4096;
// The largest unit ReadClaimed places; steps of the unknown-size path hold at least one.
constexpr std::size_t kMaxUnit = kReadStep;
static_assert(kMaxUnit == static_cast<std::size_t>(TArray::kMaxItemSize));

// One block transfer, judged by itself: no error of an earlier transfer is left pending. The
// stream belongs to the calling thread, so the unlocked forms are safe and much cheaper for the
// many small fields of a scene.
std::size_t Transfer(TStoreFile& F, void* Buffer, std::size_t Count) {
  if (!F.File || Count == 0) return 0;
  clearerr_unlocked(F.File);
  return fread_unlocked(Buffer, 1, Count, F.File);
}

int CurrentDepth = 0;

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

// Counts one level of object nesting for as long as it lives.
class DepthGuard {
 public:
  DepthGuard() { ++CurrentDepth; }
  ~DepthGuard() { --CurrentDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return CurrentDepth > kMaxObjectDepth; }
};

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

std::string Cp1251ToUtf8(std::string_view Text) {
  // Every byte of Windows-1251 but 0x98 has a character; that one shows as "?".
  return Convert("UTF-8", "WINDOWS-1251", Text, true);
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

void Report(std::string_view Message, std::string_view Detail) noexcept {
  try {
    std::string Text;
    Text.reserve(Message.size() + Detail.size());
    Text.append(Message).append(Detail);
    ReportError(Text);
    return;
  } catch (const std::bad_alloc&) {
  }
  try {
    std::string& Spare = SpareText();
    Spare.assign(Message.substr(0, Spare.capacity()));  // within the reserve: no allocation
    ReportError(Spare);
  } catch (const std::bad_alloc&) {
    // Not even the spare text could be made (memory ran out before the first report).
  }
}

void ReportName(std::string_view Message, std::string_view Name) noexcept {
  try {
    Report(Message, PrintableName(Name));
  } catch (const std::bad_alloc&) {
    Report(Message);
  }
}

void SetBlockResize(BlockResizeFn Resize) { BlockResize = Resize ? Resize : DefaultResize; }

void SetErrorBox(ErrorBoxFn Box) { ErrorBox = Box ? Box : StandardErrorBox; }
ErrorBoxFn GetErrorBox() { return ErrorBox; }

TStoredRec* FindStoredClass(std::string_view Name) {
  for (TStoredRec* Rec = RegistryHead; Rec; Rec = Rec->Next)
    if (Rec->Name == Name) return Rec;
  return nullptr;
}

std::size_t ReadSome(TStoreFile& F, void* Buffer, std::size_t Count) {
  if (Count == 0) return 0;
  const std::size_t Got = Transfer(F, Buffer, Count);
  if (Got < Count) Report(msg::ReadError.View());
  return Got;
}

std::size_t ReadClaimed(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                        const std::function<std::byte*(std::size_t)>& Reserve) {
  if (Claimed == 0 || Unit == 0 || Unit > kMaxUnit) return 0;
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
  if (Claimed <= kSmallBlock) {
    // Small blocks are read first and allocated after, for exactly the whole units that came.
    Consumed = Transfer(F, Scrap, Claimed);
    const std::size_t Use = Consumed - Consumed % Unit;
    if (Use > 0) {
      if (std::byte* To = Reserve(Use)) {
        std::memcpy(To, Scrap, Use);
        Placed = Use;
      } else {
        Refused = true;
      }
    }
  } else if (const int64_t Left = BytesLeft(F); Left >= 0) {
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
  if (Refused || Consumed < Claimed) Report(msg::ReadError.View());
  return Placed;
}

int64_t BytesLeft(TStoreFile& F) {
  if (!F.File) return 0;
  const int Fd = fileno(F.File);
  struct stat St {};
  if (Fd < 0 || fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return -1;
  const off_t Pos = ftello(F.File);
  if (Pos < 0) return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(St.st_size) - Pos);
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

bool AtEnd(TStoreFile& F) { return !F.File || std::feof(F.File); }

void ReleaseCoreNames() {
  // The records stay linked; only their names go, then the log name.
  std::string().swap(ContainerRec().Name);
  std::string().swap(ArrayRec().Name);
  std::string().swap(ErrorLogName);
}

}  // namespace kestrel

using namespace kestrel;

void RegisterStoredClass(TStoredRec& Rec) {
  Rec.Next = RegistryHead;
  RegistryHead = &Rec;
}

void ReadBlock(TStoreFile& F, void* Buffer, int32_t Count) {
  if (Count > 0) ReadSome(F, Buffer, static_cast<std::size_t>(Count));
}

void WriteBlock(TStoreFile& F, const void* Buffer, int32_t Count) {
  if (Count <= 0) return;
  std::size_t Put = 0;
  if (F.File) {
    clearerr_unlocked(F.File);
    Put = fwrite_unlocked(Buffer, 1, static_cast<std::size_t>(Count), F.File);
  }
  if (Put < static_cast<std::size_t>(Count)) Report(msg::WriteError.View());
}

void ReadString(TStoreFile& F, std::string& S) {
  int32_t Length = 0;
  if (ReadSome(F, &Length, sizeof Length) < sizeof Length) Length = 0;
  S.clear();
  if (Length <= 0) return;
  // A length the rest of the file cannot hold gives the characters that are there.
  const std::size_t Got =
      ReadClaimed(F, static_cast<std::size_t>(Length), 1, [&](std::size_t N) noexcept {
        try {
          S.resize(N);
        } catch (const std::bad_alloc&) {
          return static_cast<std::byte*>(nullptr);  // S keeps what it held
        }
        return reinterpret_cast<std::byte*>(S.data());
      });
  S.resize(std::min(Got, S.size()));
}

void WriteString(TStoreFile& F, const std::string& S) {
  // Strings of the object model are far below 2 GiB; a longer one could not be framed.
  const auto Length =
      static_cast<int32_t>(std::min<std::size_t>(S.size(), std::numeric_limits<int32_t>::max()));
  WriteBlock(F, &Length, sizeof Length);
  WriteBlock(F, S.data(), Length);
}

namespace {

// A new object of the registry's class named Name, filled by FillIn (its Load or Assign); null
// after a report when nesting is too deep, no record matches (Unregistered + the name) or the
// factory gives nothing.
template <class Fill>
std::unique_ptr<TStoredObj> MakeByName(std::string_view Name, std::string_view Unregistered,
                                       Fill&& FillIn) {
  DepthGuard Depth;
  if (Depth.TooDeep()) {
    ReportName(msg::TooDeep.View(), Name);
    return nullptr;
  }
  TStoredRec* Rec = FindStoredClass(Name);
  if (!Rec) {
    ReportName(Unregistered, Name);
    return nullptr;
  }
  std::unique_ptr<TStoredObj> Obj = Rec->Factory ? Rec->Factory() : nullptr;
  if (!Obj) {
    Report(msg::CreateFailed.View(), Rec->Name);
    return nullptr;
  }
  try {
    FillIn(*Obj);
  } catch (const std::bad_alloc&) {
    // The library's own classes catch this where it happens; a class of a host's may not.
    Dispose(std::move(Obj));
    Report(msg::CreateFailed.View(), Rec->Name);
  }
  return Obj;
}

}  // namespace

std::unique_ptr<TStoredObj> ReadObject(TStoreFile& F) {
  std::string Name;
  ReadString(F, Name);
  if (Name.empty()) return nullptr;
  return MakeByName(Name, msg::ReadUnregistered.View(), [&](TStoredObj& Obj) { Obj.Load(F); });
}

void WriteObject(TStoreFile& F, const TStoredObj* Obj) {
  if (!Obj) {
    WriteString(F, std::string());
    return;
  }
  WriteString(F, Obj->ClassName());
  Obj->Save(F);
}

std::unique_ptr<TStoredObj> CloneObject(const TStoredObj* Source) {
  if (!Source) return nullptr;
  return MakeByName(Source->ClassName(), msg::CloneUnregistered.View(),
                    [&](TStoredObj& Obj) { Obj.Assign(*Source); });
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
// TArray

void TArray::FreeBlock::operator()(void* P) const noexcept { BlockResize(P, 0); }

TArray::TArray(int32_t ItemSize) : ItemSize(ItemSize) {}

TArray::~TArray() { Clear(); }

void TArray::SetCapacity(int32_t N) {
  if (N < Count || N < 0) return;
  const int64_t Bytes = int64_t{N} * ItemSize;
  if (Bytes >= std::numeric_limits<int32_t>::max() || Bytes < 0) return;
  if (Bytes == 0) {
    Data.reset();
  } else {
    void* Grown = BlockResize(Data.get(), static_cast<std::size_t>(Bytes));
    if (!Grown) return;  // out of memory: the old block and capacity stay
    (void)Data.release();
    Data.reset(static_cast<std::byte*>(Grown));
  }
  Capacity = N;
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

void TArray::Load(TStoreFile& F) {
  int32_t Header[2] = {Count, ItemSize};
  const std::size_t Got = ReadSome(F, Header, sizeof Header);
  // A count or item size the file did not deliver keeps its value.
  if (Got >= 4) Count = Header[0];
  if (Got >= 8) ItemSize = Header[1];
  if (ItemSize < 1 || ItemSize > kMaxItemSize) {
    // No item is smaller than a byte, and none of the object model comes near the upper bound:
    // the array is damaged, read it as empty.
    Report(msg::BadItemSize.View(), std::to_string(ItemSize));  // short: no allocation
    ItemSize = 1;
    Count = 0;
  }
  const int32_t Stored = std::max(Count, 0);
  Count = 0;
  const int64_t Claimed = int64_t{Stored} * ItemSize;
  if (Claimed >= std::numeric_limits<int32_t>::max()) {
    // No block of 2 GiB or more is ever made: nothing of the items is read.
    SetCapacity(0);
    Report(msg::ReadError.View());
    return;
  }
  SetCapacity(0);
  // Items the file does not hold in full are not taken: Count is the whole items that came,
  // and the stream stands at the end of the file.
  const auto Unit = static_cast<std::size_t>(ItemSize);
  const std::size_t Bytes =
      ReadClaimed(F, static_cast<std::size_t>(Claimed), Unit, [&](std::size_t N) -> std::byte* {
        const auto Items = static_cast<int32_t>(N / Unit);
        SetCapacity(Items);
        return Capacity == Items ? Data.get() : nullptr;
      });
  Count = static_cast<int32_t>(Bytes / static_cast<std::size_t>(ItemSize));
}

void TArray::Save(TStoreFile& F) const {
  const int32_t Header[2] = {Count, ItemSize};
  WriteBlock(F, Header, sizeof Header);
  if (Count > 0) WriteBlock(F, Data.get(), Count * ItemSize);
}

void TArray::Assign(const TStoredObj& Source) {
  const auto& Src = static_cast<const TArray&>(Source);
  if (ItemSize != Src.ItemSize) {
    // The block must be re-sized to the new item size: start from no block at all.
    Clear();
    ItemSize = Src.ItemSize;
  }
  SetCount(Src.Count);
  if (Data && Count == Src.Count && Count > 0)
    std::memcpy(Data.get(), Src.Data.get(), static_cast<std::size_t>(int64_t{Count} * ItemSize));
}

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
    Report(msg::ContainerRange.View());
    return nullptr;
  }
  return Items[static_cast<std::size_t>(Index)].get();
}

void TContainer::Clear() {
  SetCount(0);
  SetCapacity(0);
}

void TContainer::Load(TStoreFile& F) {
  int32_t Stored = 0;
  if (ReadSome(F, &Stored, sizeof Stored) < sizeof Stored) Stored = Count;
  if (Stored < 0) Stored = 0;
  // Every slot takes at least the 4 bytes of a null frame; a count the rest of the file cannot
  // hold is a read error, and only the slots that can be there are read.
  const int64_t Left = BytesLeft(F);
  if (Left >= 0 && Left / 4 < Stored) {
    Report(msg::ReadError.View());
    Stored = static_cast<int32_t>(Left / 4);
  }
  Clear();
  // The slots are made as the frames arrive, doubling from one: a count is only a claim, and
  // containers nested in one another would each claim the whole rest of the file. So a damaged
  // count costs at most twice the slots that really come, and a sound stream ends with the
  // capacity exactly at its count.
  for (int32_t I = 0; I < Stored; ++I) {
    // Past the end every further slot would only repeat the read error: report it once, stop.
    if (I > 0 && AtEnd(F)) {
      Report(msg::ReadError.View());
      break;
    }
    if (I == Capacity) {
      const auto Grown =
          static_cast<int32_t>(std::min<int64_t>(Stored, std::max<int64_t>(1, 2 * int64_t{I})));
      SetCapacity(Grown);
      if (Capacity != Grown) {
        Report(msg::ReadError.View());  // no memory for the slots: the rest is not read
        break;
      }
    }
    Items[static_cast<std::size_t>(I)] = ReadObject(F);
    Count = I + 1;
  }
}

void TContainer::Save(TStoreFile& F) const {
  WriteBlock(F, &Count, sizeof Count);
  for (int32_t I = 0; I < Count; ++I) WriteObject(F, Items[static_cast<std::size_t>(I)].get());
}

void TContainer::Assign(const TStoredObj& Source) {
  const auto& Src = static_cast<const TContainer&>(Source);
  SetCount(0);
  SetCount(Src.Count);
  for (int32_t I = 0; I < Count; ++I)
    Items[static_cast<std::size_t>(I)] = CloneObject(Src.Items[static_cast<std::size_t>(I)].get());
}

const char* TContainer::ClassName() const { return "TContainer"; }

void RegisterCoreClasses() {
  RegisterStoredClass(kestrel::ArrayRec());
  RegisterStoredClass(kestrel::ContainerRec());
  try {
    (void)kestrel::SpareText();
  } catch (const std::bad_alloc&) {
    // Tried again at the first report that needs it.
  }
}
