// SPDX-License-Identifier: Apache-2.0
// Stored objects, the object stream, the class registry and error reporting.
//
// Every persistent object derives from TStoredObj. Objects travel through a stream with their
// class name in front of them (the object frame) and are re-created by that name through the
// class registry, a singly linked list of TStoredRec records.
//
// Stream format (all integers 32-bit two's complement, little-endian):
//   string : int32 length L, then L single-byte characters (Windows-1251); L <= 0 reads as "".
//   object : the class name as a string, then the payload the class's Save writes;
//            a null object is the empty string (4 zero bytes).
// There is no payload length, version or end marker: the class name alone tells how to go on.
//
// Every module that links this library (the plug-in, a host) gets its own registry and error
// settings: the library is static and its symbols are hidden.
//
// Memory. Stored objects and array blocks of up to 256 bytes come from the core's size-class
// pools (Pool.h), the rest from operator new and the block-resize function. Each thread
// allocates from slabs of its own without a lock; an object or block may be freed on any
// thread, and goes back to the slab it came from at once. Slabs a teardown empties are reused
// by the next load; the pages of all but a few go back to the system. Under AddressSanitizer
// and Valgrind the pools are off.
//
// Threads. A module's registry, stored forms and error settings are set up at its start and only
// read afterwards. Then any number of threads may load, save, copy and walk at once, each with
// streams of its own: the state of a parse (its depth, its observer) belongs to the thread that
// runs it, and each thread keeps its own index of the registry. Not safe:
//  - registering a record or a stored form, or changing the error settings, the error box or
//    the block allocator, while another thread of the same module loads, saves or copies;
//  - one stream used by two threads at once, even only for reading: its FILE is read without the
//    C library's lock, and the parse's state is found through it on one thread only.
// Reports are made on the thread that meets them, so an error box that threads share must be
// safe to call from several at once. Registering in a plug-in touches nothing of its host's, and
// the other way round: each keeps its own registry and settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Cxx20.h"

// The host's stream object. The library never opens, positions or closes File: it only moves
// bytes through it (read during Load, written during Save).
//
// After a save the host must check the stream itself. The library reports every write that
// fails while it writes ("Ошибка записи файла"), but a buffered stream keeps the last bytes in
// its buffer, and a write of those that fails (a full disk, a quota, a network mount) shows
// only when the host flushes or closes: a file saved without a report is whole only once
// std::fflush(File) and std::fclose(File) have both returned 0 (and, where the file must
// outlive a crash, fsync has too). A host that ignores them can call a truncated file saved.
// A save failed when either happened, a report during it or a failing fflush or fclose; the
// one does not show the other: the library clears the stream's error indicator before each of
// its writes, and a stream whose write failed may have dropped its buffer, so ferror, fflush
// and fclose after a save need not tell of a failure the library saw and reported.
struct TStoreFile {
  std::FILE* File;
};

// Base of every stored class. Load, Save and Assign do nothing here, so a class without a payload
// of its own needs no override. Contract of every stored class:
//  - Load reads exactly the bytes Save wrote, in the same order;
//  - a derived class runs its parent's operation first, then handles its own fields;
//  - Load and Assign are applied to objects just made by a factory or constructor;
//  - the Source of Assign is an object of the same class.
class TStoredObj {
 public:
  virtual ~TStoredObj() = default;
  virtual void Load(TStoreFile& F);
  virtual void Save(TStoreFile& F) const;
  virtual void Assign(const TStoredObj& Source);
  // The name of the object's own (most derived) class, as streams carry it.
  virtual const char* ClassName() const;

  // Stored objects of up to 256 bytes come from the core's size-class pools, the rest from the
  // global operator new; a failure throws std::bad_alloc as there. Deleting an object returns
  // its block, on any thread. A derived class with an operator delete of its own hands the
  // block on to this one, unless it has its own operator new too.
  static void* operator new(std::size_t Bytes);
  static void operator delete(void* Block, std::size_t Bytes) noexcept;
  static void* operator new(std::size_t Bytes, std::align_val_t Align) {
    return ::operator new(Bytes, Align);
  }
  // The global forms called are the unsized ones: clang declares the sized ones only with
  // -fsized-deallocation.
  static void operator delete(void* Block, std::size_t, std::align_val_t Align) noexcept {
    ::operator delete(Block, Align);
  }
};

// A class-registry record. Records are static and owned by the unit that declares them;
// registering overwrites Next, so a record is in one list at a time.
struct TStoredRec {
  std::string Name;
  // Makes an object of the class in its initial state; may give null when it can't.
  std::unique_ptr<TStoredObj> (*Factory)();
  TStoredRec* Next;
};

// First record of this module's registry, null until the first registration.
extern TStoredRec* RegistryHead;

// Error reporting settings of this module.
extern bool LogErrorsToFile;      // append every message to ErrorLogName
extern bool ShowErrorBox;         // show every message in a message box
extern std::string ErrorLogName;  // relative names resolve against the current directory

// Pushes Rec on the front of the registry: the record registered last is found first. A record
// that is in the registry already stays where it is, so registering twice changes nothing.
void RegisterStoredClass(TStoredRec& Rec);
// Registers "TArray", then "TContainer".
void RegisterCoreClasses();

// Reads Count bytes into Buffer. A short or failed read reports "Ошибка чтения файла"; the bytes
// that were delivered are in Buffer and the rest keeps what it held. Count <= 0 reads nothing.
void ReadBlock(TStoreFile& F, void* Buffer, int32_t Count);
// Writes Count bytes; a short or failed write reports "Ошибка записи файла".
void WriteBlock(TStoreFile& F, const void* Buffer, int32_t Count);
// Reads a stream string into S. A length the rest of the file cannot hold is a read error:
// S then holds the characters that were there, and the stream stands at its end. Characters
// for which no memory can be had are read past and reported as a read error.
void ReadString(TStoreFile& F, std::string& S);
void WriteString(TStoreFile& F, const std::string& S);

// Reads one framed object and gives it to the caller, or null: for a null frame (silently), an
// unregistered class name or a factory that gives null (each reported; the payload is then left
// unread), or nesting deeper than kMaxObjectDepth (reported once; the whole refused branch is
// read past by the stored forms, so that what follows it is read in step). A Load that runs out of
// memory is reported as "Ошибка создания объекта " + the class name; the object is destroyed, the
// result is null and the stream stands wherever the Load stopped. Throws nothing of its own.
std::unique_ptr<TStoredObj> ReadObject(TStoreFile& F);
// Writes Obj framed by its class name, or the null frame. The class need not be registered.
// An object nested deeper than kMaxObjectDepth, which no reader would take, is written as the
// null frame and reported ("Слишком глубокая вложенность объекта " + its class), so that what
// is written without a report reads back whole.
void WriteObject(TStoreFile& F, const TStoredObj* Obj);
// A deep copy of Source made by the registry's class of the same name and filled by its
// Assign; null for null (silently), for an unregistered class, a failing factory or an Assign
// that runs out of memory (reported). Throws nothing of its own.
std::unique_ptr<TStoredObj> CloneObject(const TStoredObj* Source);

// The one funnel for errors: appends Message and CR LF to the error log and shows it in the
// error box, as the settings say. Never throws and never waits on the log: a log that cannot be
// written (a directory, a full disk, a read-only mount, a FIFO without a reader) is skipped and
// the message still reaches the user; an error box that throws is ignored.
void ReportError(const std::string& Message) noexcept;

// A growable array of fixed-size items held as raw bytes in one block.
// Invariants: 0 <= Count <= Capacity; the block holds Capacity * ItemSize bytes (or more); Data
// is null when that product is 0. Index errors are silent: out of range does nothing. The block
// belongs to the array: SetCapacity and Clear re-size and release it (a small one comes from
// the core's pools), never take it out of Data.
// Stored form: int32 Count, int32 ItemSize, then Count * ItemSize raw bytes.
class TArray : public TStoredObj {
 public:
  explicit TArray(int32_t ItemSize);
  ~TArray() override;
  TArray(const TArray&) = delete;
  TArray& operator=(const TArray&) = delete;

  // Re-sizes the block to N items keeping its first bytes. Ignored when N is below Count or
  // N * ItemSize is 2147483647 or more; an allocation failure also leaves everything as it was.
  void SetCapacity(int32_t N);
  // Grows the capacity to N if needed; then Count becomes N. Negative N, or a growth that
  // SetCapacity refused, leaves Count unchanged.
  void SetCount(int32_t N);
  void Add(const void* Item);
  void Delete(int32_t Index);
  void GetItem(int32_t Index, void* Buffer) const;
  void SetItem(int32_t Index, const void* Buffer);
  void Clear();

  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  struct FreeBlock {
    void operator()(void* P) const noexcept;
  };
  std::unique_ptr<std::byte, FreeBlock> Data;
  int32_t Capacity = 0;
  int32_t Count = 0;
  int32_t ItemSize;

 private:
  // Makes the block hold Bytes (0: releases it); false, with the block as it was, when the
  // memory cannot be had.
  bool ResizeBlock(std::size_t Bytes) noexcept;
  bool Pooled_ = false;  // the block is a pool's, not the block-resize function's
};

// A list of owned stored objects (slots may hold null), each stored as an object frame.
// Invariants: 0 <= Count <= Capacity <= kMaxContainerCapacity. The container owns the objects
// in slots 0 .. Count - 1 and destroys them in ascending slot order.
// Stored form: int32 Count, then Count object frames.
class TContainer : public TStoredObj {
 public:
  static constexpr int32_t kMaxContainerCapacity = 536870911;

  TContainer() = default;
  ~TContainer() override;
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;

  // Ignored when N is below Count or above kMaxContainerCapacity. Slots gained hold null.
  void SetCapacity(int32_t N);
  // Destroys the objects of dropped slots; gained slots hold null. Negative N is ignored.
  void SetCount(int32_t N);
  // The object in slot Index (borrowed, may be null); outside 0 .. Count - 1 reports
  // "Чтение за границей контейнера" and gives null.
  TStoredObj* GetItem(int32_t Index) const;
  void Clear();

  void Load(TStoreFile& F) override;
  void Save(TStoreFile& F) const override;
  void Assign(const TStoredObj& Source) override;
  const char* ClassName() const override;

  std::vector<std::unique_ptr<TStoredObj>> Items;  // size() == Capacity
  int32_t Capacity = 0;
  int32_t Count = 0;
};

namespace kestrel {

// How deep objects may nest inside objects while reading, writing or copying, counted per
// module (a plug-in's Load starts from 1 again). The reader recurses once per level, so this
// bound is what keeps a hostile file from overflowing the stack.
inline constexpr int kMaxObjectDepth = 64;

// Text written in this source as UTF-8 and held by the object model as Windows-1251 bytes.
// Converted at compile time; a character outside ASCII and the basic Cyrillic letters does not
// compile.
template <std::size_t N>
struct Cp1251Literal {
  char Bytes[N] = {};
  std::size_t Size = 0;

  consteval Cp1251Literal(const char (&Utf8)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const auto b = static_cast<unsigned char>(Utf8[i]);
      if (b < 0x80) {
        Bytes[Size++] = static_cast<char>(b);
        continue;
      }
      if ((b & 0xE0) != 0xC0 || i + 2 >= N) throw "only ASCII and basic Cyrillic are supported";
      const unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(Utf8[++i]) & 0x3Fu);
      if (cp >= 0x410 && cp <= 0x44F) {
        Bytes[Size++] = static_cast<char>(0xC0 + (cp - 0x410));
      } else if (cp == 0x401) {
        Bytes[Size++] = static_cast<char>(0xA8);
      } else if (cp == 0x451) {
        Bytes[Size++] = static_cast<char>(0xB8);
      } else {
        throw "only ASCII and basic Cyrillic are supported";
      }
    }
  }
  std::string_view View() const { return {Bytes, Size}; }
  std::string Str() const { return std::string(Bytes, Size); }
};

// What a report of the persistence core tells of. The walk and an observed load hand it on
// with the report's text, so a reader of the problems never has to tell them apart by text.
enum class ProblemKind : uint8_t {
  ReadError,     // a transfer failed or the file ended inside something (also a write that
                 // failed and a container asked outside its range: no read takes those)
  Unregistered,  // a class no record matches, or whose factory gives nothing
  TooDeep,       // nesting beyond the bound
  WrongClass,    // a typed field holds another class
  BadItemSize,   // an item size below 1, or not the one a list needs
  NoForm,        // a class whose stored form is not known: the walk stops there
  Trailing,      // bytes after the root frame (only when a walk reads a whole file)
};

// A message of the persistence core as the report funnel takes it: its text and its kind.
struct MessageView {
  std::string_view Text;
  ProblemKind Kind;
};

// A message written in this source as UTF-8, held as Windows-1251 bytes, with the kind of
// problem it reports.
template <std::size_t N>
struct Message {
  consteval Message(const char (&Utf8)[N], ProblemKind Kind) : Text(Utf8), Kind(Kind) {}
  std::string_view View() const { return Text.View(); }
  std::string Str() const { return Text.Str(); }
  constexpr operator MessageView() const { return {Text.View(), Kind}; }
  Cp1251Literal<N> Text;
  ProblemKind Kind;
};

// Every message of the persistence core, as Windows-1251 bytes. Where a class name follows, it
// is appended directly after the closing blank.
namespace msg {
inline constexpr Message ReadError{"Ошибка чтения файла", ProblemKind::ReadError};
inline constexpr Message WriteError{"Ошибка записи файла", ProblemKind::ReadError};
inline constexpr Message ReadUnregistered{"Чтение незарегистрированного объекта ",
                                          ProblemKind::Unregistered};
inline constexpr Message CreateFailed{"Ошибка создания объекта ", ProblemKind::Unregistered};
inline constexpr Message CloneUnregistered{"Копирование незарегистрированного объекта ",
                                           ProblemKind::Unregistered};
inline constexpr Message ContainerRange{"Чтение за границей контейнера", ProblemKind::ReadError};
inline constexpr Message TooDeep{"Слишком глубокая вложенность объекта ", ProblemKind::TooDeep};
inline constexpr Message WrongClass{"Объект неверного класса ", ProblemKind::WrongClass};
inline constexpr Message BadItemSize{"Неверный размер элемента массива ", ProblemKind::BadItemSize};
inline constexpr Cp1251Literal ErrorCaption{"Ошибка"};
}  // namespace msg

// Windows-1251 <-> UTF-8, for the terminal and Qt edges. Utf8ToCp1251 turns every character
// that Windows-1251 cannot hold (and every invalid UTF-8 sequence) into "?".
std::string Cp1251ToUtf8(std::string_view Text);
std::string Utf8ToCp1251(std::string_view Text);

// The error box is a layer the plug-in or host installs (a Qt message box, for instance). Without
// one, ReportError writes the message in UTF-8 to standard error and never blocks.
using ErrorBoxFn = void (*)(const std::string& Message);
void SetErrorBox(ErrorBoxFn Box);  // null restores the standard-error box
ErrorBoxFn GetErrorBox();

// A class name read from a stream, made fit for a one-line message: control characters and
// "\" as \xNN, and a name longer than Shown bytes (64 unless told) cut there, the cut marked
// with "...". The host shows every text from a file on a terminal by the same rule.
std::string PrintableName(std::string_view Name, std::size_t Shown = 64);

// ReportError of Message with Detail (an item size, a record's name) appended, for the library's
// own reports; a walk or an observed load under way is told the message's kind with the text.
// Never throws: when memory for the text cannot be had, Message goes out alone, from a buffer
// kept for that.
void Report(MessageView Message, std::string_view Detail = {}) noexcept;
// Report with a class name read from a stream, shown through PrintableName.
void ReportName(MessageView Message, std::string_view Name) noexcept;

// TArray's blocks are made, re-sized and released through one function with realloc's
// contract: Bytes 0 releases Block and gives null; otherwise the re-sized block, or null when
// the memory cannot be had (Block is then untouched). The default is std::realloc and std::free,
// and with it blocks of up to 256 bytes come from the core's pools instead. A test installs its
// own to count blocks or to make one fail (it then sees every block made after it); null
// restores the default.
using BlockResizeFn = void* (*)(void* Block, std::size_t Bytes) noexcept;
void SetBlockResize(BlockResizeFn Resize);

// A registry factory: a new T made from Args, or null when memory for it cannot be had.
template <class T, class... A>
std::unique_ptr<TStoredObj> MakeStored(A... Args) noexcept {
  try {
    return std::make_unique<T>(Args...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The longest class name there is: the registry finds no record of a longer name and no stored
// form has one, so a reader keeps no more of a name than this and the byte after it.
inline constexpr std::size_t kLongestClassName = 256;

// The first record of this module's registry whose Name equals Name exactly, or null (always
// for a name longer than kLongestClassName). Inside a load, save or copy on this thread the
// list is taken as it stood at the parse's first look-up.
TStoredRec* FindStoredClass(std::string_view Name);

// Reads up to Count bytes and gives the number delivered; a short read is reported like
// ReadBlock's.
std::size_t ReadSome(TStoreFile& F, void* Buffer, std::size_t Count);
// Reads a block whose length Claimed (a multiple of Unit, Unit >= 1) comes from the stream
// itself, into memory that Reserve(N) provides for the first N bytes (null when it cannot);
// N is always a multiple of Unit. Never asks for more than the bytes that can still come: at
// most the rest of a file of known size, and for a stream of unknown size in bounded steps as
// the bytes arrive. Gives the bytes placed (whole units); a short read is reported once and
// leaves the stream at its end. Reserve must not throw; when it gives null the rest of the
// claim is read past (the stream stays in step) and that is reported as a read error, once.
std::size_t ReadClaimed(TStoreFile& F, std::size_t Claimed, std::size_t Unit,
                        const std::function<std::byte*(std::size_t)>& Reserve);
// The bytes between the stream's position and its end, or -1 when that cannot be known
// (a pipe, a memory stream).
int64_t BytesLeft(TStoreFile& F);
// True when a read has met the end of the stream (or there is no file).
bool AtEnd(TStoreFile& F);

// How deep destructions may nest inside one another before Dispose defers the inner ones.
// Far above kMaxObjectDepth, so every tree a stream or a copy can give is torn down in order;
// each level costs the stack a few small frames.
inline constexpr int kMaxDisposeDepth = 256;

// Destroys Obj at once, so that a destructor that releases its parts through Dispose destroys
// them depth-first, in the order it releases them, while it is itself still alive: a container
// destroys slot 0 and all it owns before slot 1, and a mover released by a scene object's
// destructor can still read its Target. Only a destruction that would nest deeper than
// kMaxDisposeDepth (a tree that deep can only be built in memory) waits: the outermost Dispose
// of the thread then destroys the waiting ones in the order they came, after their owners. So
// tearing down a tree of any depth never recurses more than kMaxDisposeDepth levels. Owners of
// stored objects release them through this.
void Dispose(std::unique_ptr<TStoredObj>&& Obj) noexcept;
template <class T>
void Dispose(std::unique_ptr<T>& Owned) noexcept {
  Dispose(std::unique_ptr<TStoredObj>(Owned.release()));
}

// The unit stop step: releases the names of the core's records and the error log name.
void ReleaseCoreNames();

// Reports an object that a field of a fixed class cannot hold ("Объект неверного класса " and
// its class name) and destroys it; gives null in its place. Used by the loaders of typed fields.
template <class T>
std::unique_ptr<T> TakeAs(std::unique_ptr<TStoredObj> Obj) {
  if (!Obj) return nullptr;
  // Most often the object is of the field's own class, which needs no search of its bases.
  const TStoredObj& Made = *Obj;
  if (typeid(Made) == typeid(T)) return std::unique_ptr<T>(static_cast<T*>(Obj.release()));
  if (auto* Typed = dynamic_cast<T*>(Obj.get())) {
    Obj.release();
    return std::unique_ptr<T>(Typed);
  }
  ReportName(msg::WrongClass, Obj->ClassName());
  return nullptr;
}

}  // namespace kestrel
