// SPDX-License-Identifier: Apache-2.0
// The state of one parse (a read, a write or a copy) in this module: its nesting depth, the
// size of the file it reads, and who observes it. Made by the outermost ReadObject, WriteObject
// or CloneObject of a stream and found by the nested ones through the stream, so two streams
// read at once (a host reading a scene while a plug-in reads another) never share a depth.
// Internal to the core.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Core.h"
#include "FileBuffer.h"
#include "Stored.h"

namespace kestrel {

// Where the reports of a walk go instead of the error box: the walk hands them to its handler.
class ReportSink {
 public:
  virtual void Take(ProblemKind Kind, std::string_view Text) noexcept = 0;

 protected:
  ~ReportSink() = default;
};

enum class ParseKind : uint8_t { Read, Write, Copy };

class TRegistryIndex;

struct StreamState {
  std::FILE* File = nullptr;  // null for a copy
  ParseKind Kind = ParseKind::Read;
  int Depth = 0;
  // The file's size when it is a regular file, -1 when it cannot be known, -2 until asked.
  int64_t Size = -2;
  WalkHandler* Observer = nullptr;
  // Observed reads: the part the next frame fills, and the item fields of a list.
  std::string_view PendingField;
  const Part* PendingPart = nullptr;
  int32_t PendingSlot = -1;
  const std::vector<BlockField>* PendingItems = nullptr;
  uint32_t PendingItemSize = 0;
  ReportSink* Sink = nullptr;  // a walk's
  // This thread's index of the registry, once the parse has checked it against the list.
  TRegistryIndex* Index = nullptr;
  TStoredRec* Recent[4] = {};  // the records found last
  uint8_t RecentNext = 0;      // the entry of Recent that the next record found replaces
  StreamState* Outer = nullptr;
};

// The parses under way on this thread, innermost first, and how many of them are observed. A
// stream is read or written by one thread at a time, so each thread keeps its own: parses on
// two threads never meet, and nothing is locked.
struct ThreadParses {
  StreamState* Innermost = nullptr;
  int ObservedReads = 0;
};
extern thread_local constinit ThreadParses Parses;

// The report sink of the innermost parse, or null.
ReportSink* CurrentSink() noexcept;
// The innermost read that is observed, or null.
StreamState* FindObserved() noexcept;
// Tells the observer of the read under way (if any) of a report the loader makes.
void NoteReport(ProblemKind Kind, std::string_view Text) noexcept;

// The state of the parse of File of this kind that is under way, or null.
StreamState* FindState(std::FILE* File, ParseKind Kind) noexcept;

// Finds the parse of File under way, or starts one for as long as it lives.
class StateScope {
 public:
  // Inline for the frames inside a parse, which find it innermost.
  StateScope(std::FILE* File, ParseKind Kind) noexcept : State_(Parses.Innermost) {
    if (!State_ || State_->File != File || State_->Kind != Kind) Enter(File, Kind);
  }
  ~StateScope() {
    if (Own_ && State_ == &*Own_) Parses.Innermost = Own_->Outer;
  }
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;
  StreamState& operator*() const { return *State_; }
  StreamState* operator->() const { return State_; }

 private:
  // Finds the parse of File among the outer ones, or starts it.
  void Enter(std::FILE* File, ParseKind Kind) noexcept;

  std::optional<StreamState> Own_;  // made only for the outermost scope of a parse
  StreamState* State_;
};

// Counts one level of nesting of State for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(StreamState& State) : State_(State) { ++State_.Depth; }
  ~DepthGuard() { --State_.Depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return State_.Depth > kMaxObjectDepth; }

 private:
  StreamState& State_;
};

// The file's position, or -1. Inline: the walks tell a position for every frame and field they
// report, and the stream's buffer nearly always knows it.
int64_t TellThroughStream(TStoreFile& F);
inline int64_t Tell(TStoreFile& F) {
  if (F.File)
    if (const int64_t Fast = filebuf::BufferedTell(F.File); Fast >= 0) return Fast;
  return TellThroughStream(F);
}

// What ReadString read: the stored length (0 when its 4 bytes did not come in full) and
// whether they came.
struct StringRead {
  int32_t Length = 0;
  bool LengthRead = false;
  uint64_t Passed = 0;  // characters that came beyond those kept (ReadStringKept)
};
StringRead ReadStringAs(TStoreFile& F, std::string& S);
// The characters of a string whose length R (read, and 0 when it was not) came already.
StringRead ReadStringBody(TStoreFile& F, StringRead R, std::string& S);
// ReadStringAs that keeps no more than the first Keep characters in S and reads past the rest:
// a string of any stored length costs Keep bytes. The same bytes consumed and the same report
// made as by ReadStringAs.
StringRead ReadStringKept(TStoreFile& F, std::string& S, std::size_t Keep);
StringRead ReadStringBodyKept(TStoreFile& F, StringRead R, std::string& S, std::size_t Keep);

// Reads past the Claimed bytes of something refused: at most the rest of a file of known size
// (then the stream meets its end), or as they come from a stream of unknown size. Reports
// nothing. Gives the bytes passed.
uint64_t PassBytes(TStoreFile& F, uint64_t Claimed);

// An observed frame, from its start to its end.
struct FrameNote {
  WalkHandler* Observer = nullptr;
  const std::vector<BlockField>* Items = nullptr;
  uint32_t ItemSize = 0;
  uint64_t NamePassed = 0;  // the bytes of the class name read past, beyond those kept
  FrameEvent Event{};
};
FrameNote TakeFrameNote(StreamState& State, TStoreFile& F);
void NoteNullFrame(FrameNote& Note, TStoreFile& F, bool Normalised);
void NoteFrameBegin(FrameNote& Note, TStoreFile& F, std::string_view Class, int Depth,
                    FrameFate Fate);
void NoteFrameEnd(FrameNote& Note, TStoreFile& F);

// Reads past the payload of a frame of Class refused for its depth, by the stored forms found
// through FormOf (null: this module's), without a report and without recursion. Stops where a
// form is not known (the stream is then left after that frame's name).
void SkipBranch(TStoreFile& F, std::string_view Class,
                const std::function<const StoredForm*(std::string_view)>& FormOf = {});

// ReadClaimed for a reader that keeps nothing: the whole units come to Take in bounded chunks
// as they are read. The same bytes are consumed and the same report made as by ReadClaimed.
std::size_t ReadClaimedChunks(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                              const std::function<void(const std::byte*, std::size_t)>& Take);

// FindStoredClass for a parse: the list is checked against the index at the first look-up of
// the parse only, its head at every one.
TStoredRec* FindStoredClassIn(StreamState& State, std::string_view Name);

// --- the damage rules ---------------------------------------------------------------------
// What every reader of a stored form takes from a damaged count or length. The loader, the walk
// and the skip of a refused branch all go through these, so they read a damaged stream alike.

// An array's header (Count, ItemSize) as every reader takes it.
struct ArrayClaim {
  int32_t Count = 0;         // items to read, >= 0: a negative count is 0
  int32_t ItemSize = 1;      // >= 1
  int64_t Bytes = 0;         // Count * ItemSize
  bool BadItemSize = false;  // the stored item size was below 1: read as empty, item size 1
  // 2 GiB or more, which no block is ever made for: nothing is kept, and the bytes are read past
  // only when the rest of the file is known to hold them or not.
  bool TooBig = false;
};
inline ArrayClaim ClaimOfArray(int32_t Count, int32_t ItemSize) {
  ArrayClaim C;
  if (ItemSize < 1) {
    C.BadItemSize = true;  // no item is smaller than a byte: the array is damaged
    return C;
  }
  C.Count = Count < 0 ? 0 : Count;
  C.ItemSize = ItemSize;
  C.Bytes = int64_t{C.Count} * ItemSize;
  C.TooBig = C.Bytes >= int64_t{INT32_MAX};
  return C;
}

// Reads past the bytes of an array refused as too big, when the rest of the file is known to
// hold them or not (then the stream stays in step, or meets its end); from a stream of unknown
// size nothing is read past.
inline void PassRefusedArray(TStoreFile& F, const ArrayClaim& C) {
  if (BytesLeft(F) >= 0) PassBytes(F, static_cast<uint64_t>(C.Bytes));
}

// How many of a container's stored slots are read, with Left bytes left in the file (-1: not
// known): a negative count is 0, and a count the rest of the file cannot hold (every slot takes
// at least the 4 bytes of a null frame) is cut to the slots that can be there.
struct SlotsClaim {
  int32_t Count = 0;
  bool Cut = false;  // a read error
};
inline SlotsClaim ClaimOfSlots(int32_t Stored, int64_t Left) {
  SlotsClaim C;
  C.Count = Stored < 0 ? 0 : Stored;
  if (Left >= 0 && Left / 4 < C.Count) {
    C.Count = static_cast<int32_t>(Left / 4);
    C.Cut = true;
  }
  return C;
}

// The bytes of a stream string of the stored Length: none for a length of 0 or below.
inline uint64_t ClaimOfString(int32_t Length) {
  return Length > 0 ? static_cast<uint64_t>(Length) : 0;
}

// Reads up to this size are copied straight from the stream's buffer when it holds them.
inline constexpr std::size_t kBufferedRead = 256;

// A block transfer through the stream's own read; no error of an earlier transfer is left
// pending.
std::size_t TransferThroughStream(TStoreFile& F, void* Buffer, std::size_t Count);

// One block transfer; no error of an earlier transfer is left pending. Inline: most fields of a
// scene are a few bytes that the stream's buffer holds, and those cost a bounds check and a copy.
inline std::size_t Transfer(TStoreFile& F, void* Buffer, std::size_t Count) {
  if (F.File && Count != 0 && Count <= kBufferedRead &&
      filebuf::TakeBuffered(F.File, Buffer, Count))
    return Count;
  return TransferThroughStream(F, Buffer, Count);
}

// WriteBlock for the saver's own fields (a length, a header, a block), inline as Transfer is: a
// field the stream's buffer has room for costs a bounds check and a copy. The same bytes go out,
// and a failure is reported alike.
inline void WriteField(TStoreFile& F, const void* Buffer, std::size_t Count) {
  if (F.File && Count != 0 && Count <= kBufferedRead && filebuf::PutBuffered(F.File, Buffer, Count))
    return;
  WriteBlock(F, Buffer, static_cast<int32_t>(Count));
}

// ReadSome for the loader's own fields (a length, a header, a block), inline as Transfer is.
inline std::size_t ReadField(TStoreFile& F, void* Buffer, std::size_t Count) {
  const std::size_t Got = Transfer(F, Buffer, Count);
  if (Got < Count) Report(msg::ReadError);
  return Got;
}

// Claims up to this size are read into the stack first, so that a damaged length near the end
// of a file never allocates more than the bytes that were there.
inline constexpr std::size_t kSmallClaim = 4096;

// ReadClaimed of a claim of 1 .. kSmallClaim bytes, with Reserve called directly (a loader's
// own, without a std::function): the bytes are read first, then placed in memory for exactly the
// whole units that came. The same report, and the same bytes consumed.
template <class ReserveFn>
std::size_t ReadSmallClaim(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                           ReserveFn&& Reserve) {
  std::byte Scrap[kSmallClaim];
  // Whole units that the stream's buffer holds go straight from it to their memory.
  if (Claimed % Unit == 0 && F.File) {
    if (const std::byte* Held = filebuf::PeekBuffered(F.File, Claimed)) {
      std::byte* To = Reserve(Claimed);
      std::memcpy(To ? To : Scrap, Held, Claimed);
      filebuf::PassBuffered(F.File, Claimed);
      if (!To) Report(msg::ReadError);
      return To ? Claimed : 0;
    }
  }
  const std::size_t Consumed = Transfer(F, Scrap, Claimed);
  const std::size_t Use = Consumed - Consumed % Unit;
  bool Refused = false;  // Reserve gave null: memory could not be had
  if (Use > 0) {
    if (std::byte* To = Reserve(Use)) {
      std::memcpy(To, Scrap, Use);
    } else {
      Refused = true;
    }
  }
  if (Refused || Consumed < Claimed) Report(msg::ReadError);
  return Refused ? 0 : Use;
}

}  // namespace kestrel
