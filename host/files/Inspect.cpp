// SPDX-License-Identifier: Apache-2.0
#include "host/files/Inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Core.h"
#include "MemoryStream.h"
#include "Scene3D.h"
#include "Stored.h"
#include "host/base/FloatText.h"
#include "host/base/HostError.h"
#include "host/base/Json.h"
#include "host/base/Plural.h"
#include "host/base/Printable.h"
#include "host/files/SceneView.h"
#include "sdk/SceneFile.h"

namespace kestrel {
namespace {

// --- values ----------------------------------------------------------------------------------

std::string Hex(std::span<const std::byte> B) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string S;
  S.reserve(B.size() * 3);
  for (std::size_t I = 0; I < B.size(); ++I) {
    if (I > 0) S += ' ';
    const auto V = static_cast<unsigned>(B[I]);
    S += kDigits[V >> 4];
    S += kDigits[V & 15];
  }
  return S;
}

// The digits of 0 .. 99, two by two.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// UIntChars of a V of four digits or more: two at a time from the last into a scratch, in
// 32-bit arithmetic where V fits.
char* LongUIntChars(char* B, uint64_t V) {
  if (V > UINT32_MAX) return std::to_chars(B, B + 20, V).ptr;
  // Four to ten digits, ending at Scratch + 10; the copy takes ten bytes whatever their count
  // (the bytes after the digits are the caller's room).
  char Scratch[16] = {};
  char* From = Scratch + 10;
  auto U = static_cast<uint32_t>(V);
  while (U >= 100) {
    From -= 2;
    std::memcpy(From, kDigitPairs + 2 * (U % 100), 2);
    U /= 100;
  }
  if (U >= 10) {
    From -= 2;
    std::memcpy(From, kDigitPairs + 2 * U, 2);
  } else {
    *--From = static_cast<char>('0' + U);
  }
  std::memcpy(B, From, 10);
  return B + (Scratch + 10 - From);
}

// std::to_chars of V (room for 20 bytes). Offsets, counts, indices and most coordinates of a
// scene are written so, millions of them: up to three digits inline, straight from the table.
[[gnu::always_inline]] inline char* UIntChars(char* B, uint64_t V) {
  if (V < 100) {
    if (V < 10) {
      *B = static_cast<char>('0' + V);
      return B + 1;
    }
    std::memcpy(B, kDigitPairs + 2 * V, 2);
    return B + 2;
  }
  if (V < 1000) {
    *B = static_cast<char>('0' + V / 100);
    std::memcpy(B + 1, kDigitPairs + 2 * (V % 100), 2);
    return B + 3;
  }
  return LongUIntChars(B, V);
}

// std::to_chars of V (room for 20 bytes).
[[gnu::always_inline]] inline char* IntChars(char* B, int64_t V) {
  if (V >= 0) return UIntChars(B, static_cast<uint64_t>(V));
  *B = '-';
  return UIntChars(B + 1, ~static_cast<uint64_t>(V) + 1);
}

// std::to_chars of V, the shortest form that reads back as V. A whole number below 10^5 in
// magnitude takes no more digits in fixed notation than in scientific, so its shortest form is
// its digits (as an integer's); -0 keeps its sign. Most coordinates of a scene are such.
char* FloatChars(char* B, float V) {
  if (V > -1e5f && V < 1e5f && V != 0.0f) {
    const auto I = static_cast<int32_t>(V);
    if (static_cast<float>(I) == V) return IntChars(B, I);
  } else if (V == 0.0f && !std::signbit(V)) {
    *B = '0';
    return B + 1;
  }
  return std::to_chars(B, B + 32, V).ptr;
}

template <class T>
T Load(const std::byte* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

std::size_t ElementSize(FieldType Type) {
  return Type == FieldType::Float || Type == FieldType::Int32 ? 4 : 1;
}

std::string ScalarText(const Json& V) {
  if (V.is_null()) return "(missing)";
  if (V.is_string()) return V.get<std::string>();
  if (V.is_number_float()) return FloatText(V.get<float>());
  return V.dump();
}

// A value on one text line: scalars as they are, short lists of scalars in parentheses.
bool OneLine(const Json& V) {
  if (!V.is_array()) return !V.is_object();
  if (V.size() > 4) return false;
  for (const Json& E : V)
    if (!E.is_primitive()) return false;
  return true;
}

std::string LineText(const Json& V) {
  if (!V.is_array()) return ScalarText(V);
  std::string S = "(";
  for (std::size_t I = 0; I < V.size(); ++I) S += (I ? ", " : "") + ScalarText(V[I]);
  return S + ")";
}

std::string JsonText(const Json& V) {
  return V.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- the tree as it is written -----------------------------------------------------------------

// Lines kept aside in an anonymous temporary file while the tree is written, copied out after
// it: a flood of problems costs disk, not memory.
class TSpool {
 public:
  TSpool() : File_(std::tmpfile()) {}
  void Add(const std::string& Line) {
    ++Count_;
    if (File_) std::fwrite(Line.data(), 1, Line.size(), File_.get());
  }
  int64_t Count() const { return Count_; }
  // Every line added, in order, with Between written between two of them.
  void CopyTo(std::ostream& Out, const std::string& Prefix, const std::string& Between) {
    if (!File_ || Count_ == 0) return;
    std::rewind(File_.get());
    std::string Line;
    bool First = true;
    for (int C; (C = std::fgetc(File_.get())) != EOF;) {
      if (C != '\n') {
        Line += static_cast<char>(C);
        continue;
      }
      Out << (First ? "" : Between) << Prefix << Line;
      First = false;
      Line.clear();
    }
  }

 private:
  UniqueFile File_;
  int64_t Count_ = 0;
};

// Text for the terminal and JSON: names read from a file are Windows-1251, but class names and
// most others are ASCII, which needs no conversion.
std::string Utf8(std::string_view Cp1251) {
  for (const char C : Cp1251)
    if (static_cast<unsigned char>(C) >= 0x80) return Cp1251ToUtf8(Cp1251);
  return std::string(Cp1251);
}

// The same for a terminal: control characters and "\\" escaped as the core's messages show
// them (ShownText), nothing cut.
std::string TerminalText(std::string_view Cp1251) {
  for (const char C : Cp1251) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 || U >= 0x7F || C == '\\') return ShownText(Cp1251);
  }
  return std::string(Cp1251);
}

// Text from a file for JSON (which quotes it itself) or for the terminal.
std::string TextFor(bool AsJson, std::string_view Cp1251) {
  return AsJson ? Utf8(Cp1251) : TerminalText(Cp1251);
}

// Text from a file is shown whole up to this many bytes, a longer one by its first this many
// bytes and its length, so that a text of any length costs no more.
constexpr std::size_t kShownBytes = 256;

// Text from a file as dump shows it: for JSON or the terminal, cut to kShownBytes.
struct TShown {
  std::string Text;
  uint64_t Bytes = 0;  // its length in the file
  bool Cut() const { return Bytes > kShownBytes; }
  // On one line: the text, and where it was cut, "… (N bytes)".
  std::string Line() const {
    return Cut() ? Text + "… (" + std::to_string(Bytes) + " bytes)" : Text;
  }
};
TShown Shown(bool AsJson, std::string_view Cp1251, uint64_t Bytes) {
  return {TextFor(AsJson, Cp1251.substr(0, kShownBytes)), Bytes};
}

// Writes a tree of objects, arrays and values as it is given, as text or in JSON, holding only
// the chain of open nodes and a buffer of output. JSON comes in lines (the outer object's
// members and every frame begin a line, indented by two; the rest follows on that line without
// blanks) or indented by two at every level, a member or element a line. Keys are literals or
// the stored forms' names, which stay where they are for the whole write.
class TTreeWriter {
 public:
  TTreeWriter(std::ostream& Out, DumpFormat Format)
      : Out_(Out),
        Json_(Format != DumpFormat::Text),
        Indented_(Format == DumpFormat::IndentedJson) {}
  ~TTreeWriter() { Flush(); }
  TTreeWriter(const TTreeWriter&) = delete;
  TTreeWriter& operator=(const TTreeWriter&) = delete;

  bool AsJson() const { return Json_; }

  // The member Key of the open object, or the next element of the open array (Key ignored).
  void Value(std::string_view Key, const Json& V) {
    if (Json_) {
      Member(Key);
      Put(JsonText(V));
      return;
    }
    if (OneLine(V)) {
      Line(Key, LineText(V));
      return;
    }
    Open(Key, V.is_array(), "");
    if (V.is_array()) {
      for (const Json& E : V) Value("", E);
    } else {
      for (const auto& [K, E] : V.items()) Value(K, E);
    }
    Close("");
  }

  void Int(std::string_view Key, int64_t V) {
    constexpr std::size_t kDigits = 24;
    if (Json_) return Done(IntChars(MemberRoom(Key, kDigits), V));
    char B[kDigits];
    Line(Key, std::string_view(B, static_cast<std::size_t>(IntChars(B, V) - B)));
  }

  void Null(std::string_view Key) {
    if (Json_) {
      Member(Key);
      Put("null");
    } else {
      Line(Key, "(missing)");
    }
  }

  // A string (UTF-8).
  void Str(std::string_view Key, std::string_view V) {
    if (Json_) {
      Member(Key);
      Quoted(V);
    } else {
      Line(Key, V);
    }
  }

  // Text from a file: a string, or when it was cut {"start": TEXT, "bytes": N} in JSON and
  // "TEXT… (N bytes)" as text.
  void Text(std::string_view Key, const TShown& T) {
    if (!T.Cut()) return Str(Key, T.Text);
    if (!Json_) return Line(Key, T.Line());
    Member(Key);
    Put('{');
    Put(WrittenKey("start"));
    Quoted(T.Text);
    Put(',');
    Put(WrittenKey("bytes"));
    char B[24];
    Put(std::string_view(B, static_cast<std::size_t>(std::to_chars(B, B + 24, T.Bytes).ptr - B)));
    Put('}');
  }

  // The member Key of the open object, or the next element of the open array: a value
  // written as JSON already. JSON only.
  void Written(std::string_view Key, std::string_view Json) {
    Member(Key);
    Put(Json);
  }

  // A plain field of Count elements of Type as stored in B (null when B is short).
  void Plain(std::string_view Key, FieldType Type, uint32_t Count, std::span<const std::byte> B) {
    const std::size_t Unit = ElementSize(Type);
    if (Type == FieldType::Bytes) {
      const std::string H = Hex(B.first(std::min<std::size_t>(Count, B.size())));
      return Str(Key, H);
    }
    if (B.size() < Count * Unit) return Null(Key);
    if (Json_ && ElementsChars(Count) <= kFlush / 2) {
      char* To = MemberRoom(Key, ElementsChars(Count));
      return Done(ElementsAt(Type, Count, B.data(), To));
    }
    if (Json_) {
      Member(Key);
    } else {
      Label(Key);
    }
    Elements(Type, Count, B.data());
    if (!Json_) Put('\n');
  }

  // One item of an array: its fields (one field: that field's value alone; a raw field after a
  // byte field named like it with "Length", "NameLength" and "Name", is a short string: its
  // first Length bytes are the text), or raw bytes when Fields is null.
  void ItemValue(const std::vector<BlockField>* Fields, std::span<const std::byte> B) {
    if (!Fields) return Str("", Hex(B));
    const auto Field = [&](std::size_t I, std::string_view Key) {
      const BlockField& F = (*Fields)[I];
      const auto Own = B.subspan(F.Offset, std::min<std::size_t>(F.Size(), B.size() - F.Offset));
      if (F.Type == FieldType::Bytes && I > 0) {
        const BlockField& L = (*Fields)[I - 1];
        if (L.Type == FieldType::Byte && L.Count == 1 && L.Name.size() == F.Name.size() + 6 &&
            L.Name.substr(0, F.Name.size()) == F.Name && L.Name.substr(F.Name.size()) == "Length") {
          const std::size_t N = std::min<std::size_t>(static_cast<unsigned>(B[L.Offset]), F.Count);
          return Str(Key, TextFor(Json_, {reinterpret_cast<const char*>(Own.data()), N}));
        }
      }
      Plain(Key, F.Type, F.Count, Own);
    };
    if (Fields->size() == 1) return Field(0, "");
    Open("", false, "");
    for (std::size_t I = 0; I < Fields->size(); ++I) Field(I, (*Fields)[I].Name);
    Close("");
  }

  // Items of Size bytes each from B whose one field is Field, as ItemValue writes each of
  // them; in JSON lines, which separate them by commas alone, written straight to the buffer.
  void PlainItems(const BlockField& Field, std::size_t Size, std::span<const std::byte> B) {
    const std::size_t Most = ElementsChars(Field.Count) + 1;
    if (!Json_ || Indented_ || Stack_.size() < 2 || !Stack_.back().Array || Most > kFlush ||
        Field.Type == FieldType::Bytes) {
      for (std::size_t At = 0; At + Size <= B.size(); At += Size)
        Plain("", Field.Type, Field.Count, B.subspan(At + Field.Offset, Field.Size()));
      return;
    }
    switch (Field.Type) {
      case FieldType::Float:
        return ItemsOf<FieldType::Float>(Field, Size, B);
      case FieldType::Int32:
        return ItemsOf<FieldType::Int32>(Field, Size, B);
      case FieldType::Byte:
        return ItemsOf<FieldType::Byte>(Field, Size, B);
      case FieldType::Bytes:
        break;
    }
  }
  // PlainItems in JSON lines, by a loop made for the field's type.
  template <FieldType Type>
  void ItemsOf(const BlockField& Field, std::size_t Size, std::span<const std::byte> B) {
    const std::size_t Most = ElementsChars(Field.Count) + 1;
    Node& N = Stack_.back();
    for (std::size_t At = 0; At + Size <= B.size(); At += Size) {
      if (Most > kFlush - Held_) Flush();
      char* const From = Buf_.get() + Held_;
      char* To = From;
      if (N.Children++ > 0) *To++ = ',';
      To = ElementsOf<Type>(Field.Count, B.data() + At + Field.Offset, To);
      Held_ += static_cast<std::size_t>(To - From);
    }
  }

  // Opens an object or an array. Head: the text of a frame's head line ("@12.. TShape").
  void Open(std::string_view Key, bool Array, std::string_view Head) {
    OpenNode(Key, Array, Head, false);
  }
  // Opens the object of a frame, which in JSON lines begins a line.
  void OpenFrame(std::string_view Key, std::string_view Head) { OpenNode(Key, false, Head, true); }

  // JSON: opens the object of a frame with its first members, "offset" and "class" (Class
  // written as JSON already). In lines, where every frame has them, they are written in one go.
  void OpenFrameAt(std::string_view Key, int64_t Offset, std::string_view Class) {
    constexpr std::string_view kHead = "{\"offset\":", kClass = ",\"class\":";
    const std::size_t Most = kHead.size() + kIntChars + kClass.size() + Class.size();
    if (Indented_ || Most > kFlush / 2) {
      OpenFrame(Key, "");
      Int("offset", Offset);
      return Written("class", Class);
    }
    char* To = MemberRoom(Key, Most, true);
    std::memcpy(To, kHead.data(), kHead.size());
    To = IntChars(To + kHead.size(), Offset);
    std::memcpy(To, kClass.data(), kClass.size());
    CopyFew(To + kClass.size(), Class.data(), Class.size());
    Done(To + kClass.size() + Class.size());
    Stack_.push_back({false, 2});
  }

  // JSON: closes the object of a frame with its last member, "end"; in lines in one go.
  void CloseFrameAt(int64_t End) {
    constexpr std::string_view kEnd = ",\"end\":";
    if (Indented_ || Stack_.size() < 2 || Stack_.back().Children == 0) {
      Int("end", End);
      return Close("");
    }
    char* To = Room(kEnd.size() + kIntChars + 1);
    std::memcpy(To, kEnd.data(), kEnd.size());
    To = IntChars(To + kEnd.size(), End);
    *To++ = '}';
    Done(To);
    Stack_.pop_back();
  }

  // JSON: the members "Count" and "ItemSize" of an array, and opens its "Items"; in lines in
  // one go.
  void OpenItems(int64_t Count, int64_t ItemSize) {
    constexpr std::string_view kCount = "\"Count\":", kItemSize = ",\"ItemSize\":",
                               kItems = ",\"Items\":[";
    // Inside a frame, after its offset: the members begin no line.
    if (Indented_ || Stack_.size() < 2 || Stack_.back().Array || Stack_.back().Children == 0) {
      Int("Count", Count);
      Int("ItemSize", ItemSize);
      return Open("Items", true, "");
    }
    char* To = Room(1 + kCount.size() + kItemSize.size() + kItems.size() + 2 * kIntChars);
    *To++ = ',';
    std::memcpy(To, kCount.data(), kCount.size());
    To = IntChars(To + kCount.size(), Count);
    std::memcpy(To, kItemSize.data(), kItemSize.size());
    To = IntChars(To + kItemSize.size(), ItemSize);
    std::memcpy(To, kItems.data(), kItems.size());
    Done(To + kItems.size());
    Stack_.back().Children += 3;
    Stack_.push_back({true, 0});
  }

  // Closes the innermost node. Tail: a frame's closing text ("@12..240 TShape").
  void Close(std::string_view Tail) {
    const Node N = Stack_.back();
    Stack_.pop_back();
    if (!Json_) return CloseText(N, Tail);
    // In lines only the outer object closes on a line of its own.
    if (N.Children > 0 && (Indented_ || Stack_.empty())) {
      Put('\n');
      Indent(Stack_.size());
    }
    Put(N.Array ? ']' : '}');
  }

  // JSON only: the array Key of the open object, its elements the lines of Spool, a line each.
  void Spooled(std::string_view Key, TSpool& Spool) {
    Member(Key);
    if (Spool.Count() == 0) {
      Put("[]");
      return;
    }
    const std::string In(Indented_ ? 2 * (Stack_.size() + 1) : 2, ' ');
    Put("[\n");
    Flush();
    Spool.CopyTo(Out_, In, ",\n");
    if (Indented_) {
      Put('\n');
      Put(std::string_view(In).substr(2));
    }
    Put(']');
  }

  void Flush() {
    Out_.write(Buf_.get(), static_cast<std::streamsize>(Held_));
    Held_ = 0;
  }

 private:
  static constexpr std::size_t kFlush = 1 << 16;
  static constexpr std::size_t kIntChars = 20;  // the most an int64_t takes (IntChars)
  static constexpr std::size_t kKeys = 256;

  struct Node {
    bool Array;
    int64_t Children;
  };

  // A key as it was written last, and as it is written: quoted, escaped and followed by ":".
  struct KeyText {
    std::string_view Key;
    std::string Written;
  };

  void OpenNode(std::string_view Key, bool Array, std::string_view Head, bool Frame) {
    if (Json_) {
      Member(Key, Frame);
      Put(Array ? '[' : '{');
    } else {
      // Text: the head is written with the first child or, for a node without any, at its
      // close on one line.
      FlushHead();
      PendingKey_ = LabelText(Key);
      PendingHead_ = Head;
      Pending_ = true;
    }
    Stack_.push_back({Array, 0});
  }

  void CloseText(const Node& N, std::string_view Tail) {
    if (Pending_) {
      Pending_ = false;
      const std::string_view Shown = !Tail.empty() ? Tail : N.Array ? "(none)" : "";
      Indent(Stack_.size());
      Put(PendingKey_);
      if (!PendingKey_.empty() && !Shown.empty()) Put(' ');
      Put(Shown);
      Put('\n');
      if (!Stack_.empty()) ++Stack_.back().Children;
      return;
    }
    if (!Tail.empty()) {
      Indent(Stack_.size() + 1);
      Put(Tail);
      Put('\n');
    }
  }

  void Put(std::string_view T) {
    if (T.size() > kFlush - Held_) {
      Flush();
      if (T.size() > kFlush) {
        Out_.write(T.data(), static_cast<std::streamsize>(T.size()));
        return;
      }
    }
    CopyFew(Buf_.get() + Held_, T.data(), T.size());
    Held_ += T.size();
  }
  void Put(char C) {
    if (Held_ == kFlush) Flush();
    Buf_[Held_++] = C;
  }

  // Room for N more bytes (N <= kFlush); gives where they go. Done(To) takes the bytes written
  // there up to To.
  char* Room(std::size_t N) {
    if (N > kFlush - Held_) Flush();
    return Buf_.get() + Held_;
  }
  void Done(const char* To) { Held_ = static_cast<std::size_t>(To - Buf_.get()); }

  // The most bytes an element takes ("-1.23456789e-38", or "-inf" quoted).
  static constexpr std::size_t kElementChars = 32;

  // Writes the element of Type at P to To, which has room for kElementChars; gives its end.
  template <FieldType Type>
  char* ElementOf(const std::byte* P, char* To) const {
    if constexpr (Type == FieldType::Float) {
      const float V = Load<float>(P);
      if (std::isfinite(V)) return FloatChars(To, V);
      const std::string_view T = std::isnan(V) ? "nan" : V > 0 ? "inf" : "-inf";
      if (Json_) *To++ = '"';
      To = std::copy(T.begin(), T.end(), To);
      if (Json_) *To++ = '"';
      return To;
    } else if constexpr (Type == FieldType::Int32) {
      return IntChars(To, Load<int32_t>(P));
    } else {
      return IntChars(To, static_cast<int32_t>(*P));
    }
  }
  char* Element(FieldType Type, const std::byte* P, char* To) const {
    switch (Type) {
      case FieldType::Float:
        return ElementOf<FieldType::Float>(P, To);
      case FieldType::Int32:
        return ElementOf<FieldType::Int32>(P, To);
      case FieldType::Byte:
        return ElementOf<FieldType::Byte>(P, To);
      case FieldType::Bytes:
        break;
    }
    return To;
  }

  // The most bytes Count elements take, separated and bracketed.
  static std::size_t ElementsChars(uint32_t Count) { return Count * (kElementChars + 2) + 2; }

  // Writes Count elements of Type from B to To, which has room for ElementsChars(Count),
  // separated and bracketed (but for one) as JSON or text has it; gives their end.
  char* ElementsAt(FieldType Type, uint32_t Count, const std::byte* B, char* To) const {
    switch (Type) {
      case FieldType::Float:
        return ElementsOf<FieldType::Float>(Count, B, To);
      case FieldType::Int32:
        return ElementsOf<FieldType::Int32>(Count, B, To);
      case FieldType::Byte:
        return ElementsOf<FieldType::Byte>(Count, B, To);
      case FieldType::Bytes:
        break;
    }
    return To;
  }
  template <FieldType Type>
  char* ElementsOf(uint32_t Count, const std::byte* B, char* To) const {
    constexpr std::size_t Unit = Type == FieldType::Byte ? 1 : 4;
    if (Count == 1) return ElementOf<Type>(B, To);
    *To++ = Json_ ? '[' : '(';
    for (uint32_t I = 0; I < Count; ++I) {
      if (I > 0) {
        *To++ = ',';
        if (!Json_) *To++ = ' ';
      }
      To = ElementOf<Type>(B + I * Unit, To);
    }
    *To++ = Json_ ? ']' : ')';
    return To;
  }

  // Count elements of Type from B: written in place when the buffer has room for them all.
  void Elements(FieldType Type, uint32_t Count, const std::byte* B) {
    const std::size_t Unit = ElementSize(Type);
    const std::size_t Most = ElementsChars(Count);
    if (Most <= kFlush) {
      if (Most > kFlush - Held_) Flush();
      char* const From = Buf_.get() + Held_;
      Held_ += static_cast<std::size_t>(ElementsAt(Type, Count, B, From) - From);
      return;
    }
    if (Count != 1) Put(Json_ ? '[' : '(');
    for (uint32_t I = 0; I < Count; ++I) {
      if (I > 0) Put(Json_ ? std::string_view(",") : std::string_view(", "));
      char E[kElementChars];
      Put(std::string_view(E, static_cast<std::size_t>(Element(Type, B + I * Unit, E) - E)));
    }
    if (Count != 1) Put(Json_ ? ']' : ')');
  }

  void Quoted(std::string_view V) {
    Quoting_.clear();
    AppendJsonString(Quoting_, V);
    Put(Quoting_);
  }

  // Text: a line of its own at the current depth.
  void Line(std::string_view Key, std::string_view Text) {
    Label(Key);
    Put(Text);
    Put('\n');
  }

  // Text: the indent and label of the next child.
  void Label(std::string_view Key) {
    FlushHead();
    Indent(Stack_.size());
    if (Stack_.empty()) {
      if (!Key.empty()) {
        Put(Key);
        Put(' ');
      }
      return;
    }
    Node& N = Stack_.back();
    if (N.Array) {
      char B[24];
      Put('[');
      Put(std::string_view(B,
                           static_cast<std::size_t>(std::to_chars(B, B + 24, N.Children).ptr - B)));
      Put("]: ");
    } else {
      Put(Key);
      Put(": ");
    }
    ++N.Children;
  }

  std::string LabelText(std::string_view Key) const {
    if (Stack_.empty()) return std::string(Key);
    if (Stack_.back().Array) return "[" + std::to_string(Stack_.back().Children) + "]:";
    return std::string(Key) + ":";
  }

  void FlushHead() {
    if (!Pending_) return;
    Pending_ = false;
    const std::size_t Depth = Stack_.size() - 1;
    Indent(Depth);
    Put(PendingKey_);
    if (!PendingKey_.empty() && !PendingHead_.empty()) Put(' ');
    Put(PendingHead_);
    Put('\n');
    if (Depth > 0) ++Stack_[Depth - 1].Children;
  }

  // JSON: what comes before the next member of the open object (or element of the open
  // array). Frame: the member is a frame.
  void Member(std::string_view Key, bool Frame = false) { Done(MemberRoom(Key, 0, Frame)); }

  // Member, then Room(Value) (Value <= kFlush) for the member's value. Inline, as nearly
  // every byte of the output passes here: a member of JSON lines whose key and value the
  // buffer has room for costs a look-up and a copy.
  [[gnu::always_inline]] char* MemberRoom(std::string_view Key, std::size_t Value,
                                          bool Frame = false) {
    if (Stack_.empty()) return Room(Value);
    Node& N = Stack_.back();
    const bool First = N.Children++ == 0;
    const std::string_view K = N.Array ? std::string_view() : WrittenKey(Key);
    const bool Break = Frame || Stack_.size() == 1;  // in lines: the member begins a line
    if (Indented_ || K.size() + 4 + Value > kFlush - Held_)
      return MemberFlushing(K, First, Break, Value);
    char* To = Buf_.get() + Held_;
    if (!First) *To++ = ',';
    if (Break) {
      std::memcpy(To, "\n  ", 3);
      To += 3;
    }
    CopyFew(To, K.data(), K.size());
    return To + K.size();
  }
  // MemberRoom of the written key K indented, or where the buffer must be flushed first.
  char* MemberFlushing(std::string_view K, bool First, bool Break, std::size_t Value) {
    if (Indented_) {
      Put(First ? "\n" : ",\n");
      Indent(Stack_.size());
    } else {
      if (!First) Put(',');
      if (Break) Put("\n  ");
    }
    Put(K);
    return Room(Value);
  }

  // The keys are the stored forms' few field names and literals, each quoted once and then
  // written as kept: a key is known by where it lies, as a key must lie for the whole write.
  // The few places looked at for a key before it is quoted without being kept.
  // Gives the key as it is written, valid until the next key.
  static constexpr std::size_t kProbes = 4;
  static std::size_t KeyHome(std::string_view Key) {
    const uint64_t Where = reinterpret_cast<std::uintptr_t>(Key.data()) ^ Key.size();
    return static_cast<std::size_t>((Where * 0x9E3779B97F4A7C15ull) >> 56);
  }
  [[gnu::always_inline]] std::string_view WrittenKey(std::string_view Key) {
    const std::size_t Home = KeyHome(Key);
    for (std::size_t Probe = 0; Probe < 2; ++Probe) {
      const KeyText& K = Keys_[(Home + Probe) % kKeys];
      if (K.Key.data() == Key.data() && K.Key.size() == Key.size()) return K.Written;
    }
    return KeptKey(Key);
  }
  std::string_view KeptKey(std::string_view Key) {
    const std::size_t Home = KeyHome(Key);
    for (std::size_t Probe = 0; Probe < kProbes; ++Probe) {
      KeyText& K = Keys_[(Home + Probe) % kKeys];
      if (K.Key.data() == Key.data() && K.Key.size() == Key.size()) return K.Written;
      if (K.Key.data()) continue;
      K.Key = Key;
      AppendJsonString(K.Written, Key);
      K.Written += Indented_ ? ": " : ":";
      return K.Written;
    }
    Unkept_.clear();
    AppendJsonString(Unkept_, Key);
    Unkept_ += Indented_ ? ": " : ":";
    return Unkept_;
  }

  void Indent(std::size_t Depth) {
    for (std::size_t I = 0; I < 2 * Depth; ++I) Put(' ');
  }

  std::ostream& Out_;
  bool Json_;
  bool Indented_;
  std::unique_ptr<char[]> Buf_ = std::make_unique<char[]>(kFlush);
  std::size_t Held_ = 0;  // bytes in Buf_
  std::string Quoting_;   // a string being quoted
  std::string Unkept_;    // a key written without being kept
  std::vector<Node> Stack_;
  bool Pending_ = false;
  std::string PendingKey_, PendingHead_;
  std::array<KeyText, kKeys> Keys_;
};

// --- the inspector ---------------------------------------------------------------------------

class TInspector : public WalkHandler {
 public:
  // Host: the module whose loader reads the file. File: the stream walked, whose position tells
  // where a file that ends too soon ends.
  TInspector(TTreeWriter& Out, ModuleId Host, std::FILE* File)
      : Out_(Out), File_(File), Place_(Host) {}

  void BeginFrame(const FrameEvent& E) override {
    // The walk keeps no more than the start of a long name; the file holds all of it.
    const TOpen Open{E.Offset, E.Class,
                     static_cast<uint64_t>(std::max<int64_t>(E.PayloadOffset - E.Offset - 4,
                                                             int64_t(E.Class.size())))};
    const TClassText& Known = ClassText(E.Class, Open.Bytes);
    const TShown& ClassText = Known.Shown;
    const std::string_view Key =
        Frames_.empty() ? (Out_.AsJson() ? std::string_view("root") : std::string_view()) : E.Field;
    Note(E, ClassText);
    if (Out_.AsJson()) {
      if (E.Class.empty()) {
        Out_.OpenFrameAt(Key, E.Offset, "null");
      } else if (!ClassText.Cut()) {
        Out_.OpenFrameAt(Key, E.Offset, Known.Quoted);
      } else {
        Out_.OpenFrame(Key, "");
        Out_.Int("offset", E.Offset);
        Out_.Text("class", ClassText);
      }
      if (E.Fate != FrameFate::Read && E.Fate != FrameFate::Null)
        Out_.Str("note", FateNote(E.Fate, false));
    } else {
      Out_.OpenFrame(Key, "@" + std::to_string(E.Offset) + ".. " +
                              (E.Class.empty() ? "null" : ClassText.Line()) +
                              FateNote(E.Fate, true));
    }
    if (E.Normalised)
      Normalise(E.Offset, std::string(Key), "a negative class name length, read as a null frame");
    Frames_.push_back(Open);
    Place_.BeginFrame(E);
  }

  void EndFrame(const FrameEvent& E, int64_t End) override {
    Held_.pop_back();
    if (Out_.AsJson()) {
      Out_.CloseFrameAt(End);
    } else {
      Out_.Close("@" + std::to_string(E.Offset) + ".." + std::to_string(End) + " " +
                 ClassOf(Frames_.back()) + FateNote(E.Fate, true));
    }
    Frames_.pop_back();
    Place_.EndFrame(E, End);
  }

  void Field(const FieldEvent& E) override {
    Place_.Field(E);
    if (E.IsText) {
      const TShown Text =
          Shown(Out_.AsJson(), {reinterpret_cast<const char*>(E.Bytes.data()), E.Bytes.size()},
                E.Bytes.size());
      Out_.Text(E.Name, Text);
      if (Held_.back() && Held_.back()->Kind == THeld::TKind::SceneObject && E.Name == "Name")
        Held_.back()->Name = Text.Line();
    } else if (E.Missing) {
      Out_.Null(E.Name);
    } else {
      Out_.Plain(E.Name, E.Type, E.Count, E.Bytes);
    }
    if (E.Normalised) Normalise(E.Offset, std::string(E.Name), E.Why ? E.Why : "normalised");
  }

  void BeginArray(const ArrayEvent& E) override {
    Place_.BeginArray(E);
    if (E.HeaderMissing) {
      Out_.Null("Count");
      Out_.Null("ItemSize");
      Out_.Open("Items", true, "");
    } else if (Out_.AsJson()) {
      Out_.OpenItems(E.Count, E.ItemSize);
    } else {
      Out_.Int("Count", E.Count);
      Out_.Int("ItemSize", E.ItemSize);
      Out_.Open("Items", true, "");
    }
    if (E.Normalised) Normalise(E.Offset, "Count", "a negative count, read as 0");
    if (Held_.back()) Held_.back()->Count = E.Count;
  }

  void Items(const ArrayEvent& E, int64_t, std::span<const std::byte> B) override {
    const auto Size = static_cast<std::size_t>(E.ItemSize);
    // Items of one plain field (a list of integers, of vectors) go as one run.
    if (E.ItemFields && E.ItemFields->size() == 1 && Size > 0) {
      const BlockField& Only = E.ItemFields->front();
      if (Only.Type != FieldType::Bytes && Only.Offset + Only.Size() <= Size)
        return Out_.PlainItems(Only, Size, B);
    }
    for (std::size_t At = 0; Size > 0 && At + Size <= B.size(); At += Size)
      Out_.ItemValue(E.ItemFields, B.subspan(At, Size));
  }

  void EndArray(const ArrayEvent&, int64_t) override { Out_.Close(""); }

  void BeginSlots(const SlotsEvent& E) override {
    Place_.BeginSlots(E);
    if (E.Missing)
      Out_.Null("Count");
    else
      Out_.Int("Count", E.Count);
    if (E.Normalised) Normalise(E.Offset, "Count", "a negative count, read as 0");
    Out_.Open("Items", true, "");
    if (Held_.back()) Held_.back()->Count = E.Count;
  }

  void EndSlots(const SlotsEvent&, int32_t) override { Out_.Close(""); }

  void Problem(const ProblemEvent& E) override {
    const std::string Report = Cp1251ToUtf8(E.Report);
    // The walk makes no report of its own: the loader's goes to the error log from here.
    if (!E.Report.empty()) LogReport(std::string(E.Report));
    if (!Report.empty()) Errors_.Add((Out_.AsJson() ? JsonText(Report) : Report) + "\n");
    // A file that ends too soon is one problem, where it ends, as a load tells it.
    const bool Cut = E.Kind == ProblemKind::ReadError;
    const std::string Text = Cut ? Place_.ReadError(Report) : ProblemText(E);
    if (Text.empty()) return;
    const int64_t Offset = Cut ? static_cast<int64_t>(ftello(File_)) : E.Offset;
    if (Out_.AsJson())
      Problems_.Add(JsonText(Json{{"offset", Offset}, {"text", Text}}) + "\n");
    else
      Problems_.Add("at byte " + std::to_string(Offset) + ": " + Text + "\n");
    // What the other commands tell of it, in their words.
    if (Told_ < TProblems::kShown) {
      Told_ += 1;
      Summary_ += "\n  at byte " + std::to_string(Offset) + ": " + Text;
    }
    ++Count_;
  }

  // What the file holds, in the words Describe uses for the object the loader makes of it.
  std::string Holds() const { return Describe(Root_); }

  TSpool& Errors() { return Errors_; }
  TSpool& Problems() { return Problems_; }
  TSpool& Normalised() { return Normalised_; }
  int64_t Count() const { return Count_; }
  std::string Summary() const {
    const int64_t More = Count_ - static_cast<int64_t>(Told_);
    return Summary_ + (More > 0 ? "\n  ... and " + std::to_string(More) +
                                      (More == 1 ? " more problem" : " more problems")
                                : "");
  }

 private:
  // An open frame: where it starts, and its class as stored (the walk keeps the name until the
  // frame ends) with the name's length in the file.
  struct TOpen {
    int64_t Offset;
    std::string_view Class;
    uint64_t Bytes;
  };

  // A class name as this output shows it and, for JSON, quoted. A scene names a few classes
  // over and over: those met last are kept, each made once.
  struct TClassText {
    std::string Class;  // as stored, up to the byte after kLongestClassName
    uint64_t Bytes = 0;
    TShown Shown;
    std::string Quoted;  // Shown.Text as a JSON string
  };
  const TClassText& ClassText(std::string_view Class, uint64_t Bytes) {
    for (const TClassText& K : Classes_)
      if (K.Bytes == Bytes && SameName(K.Class, Class) && !K.Quoted.empty()) return K;
    TClassText& K = Classes_[NextClass_++ % Classes_.size()];
    K.Class = Class;
    K.Bytes = Bytes;
    K.Shown = Shown(Out_.AsJson(), Class, Bytes);
    K.Quoted.clear();
    AppendJsonString(K.Quoted, K.Shown.Text);
    return K;
  }

  // The class of a frame as this output shows it, "null" for a null frame.
  std::string ClassOf(const TOpen& F) const {
    return F.Class.empty() ? std::string("null") : Shown(Out_.AsJson(), F.Class, F.Bytes).Line();
  }

  std::string Owner() const {
    return Frames_.empty() ? std::string("file") : ClassOf(Frames_.back());
  }

  static std::string FateNote(FrameFate Fate, bool Bracketed) {
    std::string N;
    switch (Fate) {
      case FrameFate::Unregistered:
        N = "class not registered: payload not read";
        break;
      case FrameFate::TooDeep:
        N = "nested too deep: the whole branch read past";
        break;
      case FrameFate::NoForm:
        N = "stored form unknown: not followed";
        break;
      default:
        return "";
    }
    return Bracketed ? "  [" + N + "]" : N;
  }

  // Gathers what Describe needs as the frames open: the root, and through a scene its First
  // and Second, each with its kind, and its name or count as the frame's fields come. A frame
  // the loader does not read through its class is told by its class alone.
  void Note(const FrameEvent& E, const TShown& Class) {
    THeld* Parent = Held_.empty() ? nullptr : Held_.back();
    THeld* H = nullptr;
    if (Frames_.empty()) {
      H = &Root_;
    } else if (Parent && Parent->Kind == THeld::TKind::Scene &&
               (E.Field == "First" || E.Field == "Second")) {
      auto& Half = E.Field == "First" ? Parent->First : Parent->Second;
      Half = std::make_unique<THeld>();
      H = Half.get();
    }
    if (H && !E.Class.empty()) {
      H->Class = Class.Line();
      H->Kind = E.Fate == FrameFate::Read ? KindOfClass(std::string(E.Class)) : THeld::TKind::Other;
    }
    Held_.push_back(H);
  }

  std::string ProblemText(const ProblemEvent& E) const {
    const std::string Report = Cp1251ToUtf8(E.Report);
    switch (E.Kind) {
      case ProblemKind::ReadError:  // told by Place_, where the walk stands
        return Report;
      case ProblemKind::Unregistered: {
        // The report ends with the name as the core's messages show it: escaped and cut.
        const std::string Prefix = Cp1251ToUtf8(msg::ReadUnregistered.View());
        const std::string Name =
            Report.compare(0, Prefix.size(), Prefix) == 0 ? Report.substr(Prefix.size()) : Report;
        return "class \"" + Name + "\" is not registered (" + Report +
               "): its payload is read as what follows";
      }
      case ProblemKind::TooDeep:
        return Report + ": nested deeper than " + std::to_string(kMaxObjectDepth) +
               " objects, the whole branch is read past";
      case ProblemKind::WrongClass:
        return Report + ": the loader drops it";
      case ProblemKind::BadItemSize:
        return Report + ": the loader drops the list";
      case ProblemKind::NoForm:
        return "the stored form of \"" + Owner() + "\" is unknown: the walk stops here";
      case ProblemKind::Trailing:
        return "bytes follow the object, up to the end of the file";
    }
    return Report;
  }

  void Normalise(int64_t Offset, const std::string& Field, const std::string& Why) {
    if (Out_.AsJson())
      Normalised_.Add(JsonText(Json{{"offset", Offset}, {"field", Field}, {"text", Why}}) + "\n");
    else
      Normalised_.Add("at byte " + std::to_string(Offset) + ": " + Field + ": " + Why + "\n");
  }

  TTreeWriter& Out_;
  std::vector<TOpen> Frames_;
  std::FILE* File_;
  TReadPlace Place_;  // where the walk stands, for a file that ends too soon
  TSpool Errors_, Problems_, Normalised_;
  int64_t Count_ = 0;
  std::size_t Told_ = 0;
  std::string Summary_;
  std::array<TClassText, 4> Classes_;
  std::size_t NextClass_ = 0;  // the entry of Classes_ that the next class made replaces
  THeld Root_;                 // what the file holds, as far as Describe tells it
  std::vector<THeld*> Held_;   // for each open frame, its place in Root_, or null
};

// The modules that read a scene file: the host (0) and, inside a path, the plug-in (1).
constexpr ModuleId kHost = 0, kPlugin = 1;

WalkRules HostRules(const TPlugin& Plugin) {
  WalkRules R;
  R.Registered = [](ModuleId M, std::string_view Class) {
    return M == kHost ? FindStoredClass(Class) != nullptr : IsLibraryClass(Class);
  };
  const TStoredRec* PathRec = Plugin.PathRec;
  R.PayloadModule = [PathRec](ModuleId M, std::string_view Class) {
    // Only a frame of the path record's name can be of it: the others need no look-up.
    return M == kHost && PathRec && Class == PathRec->Name && FindStoredClass(Class) == PathRec
               ? kPlugin
               : M;
  };
  R.WholeFile = true;
  return R;
}

// The problems of a walk told as the user sees the scene: each once, in Russian, naming the
// object (its name, class and slot, then the frames within it down to where the problem was met)
// and the field. Lines are made at the end, once every name that the file holds is read; a
// report that repeats at one place (a file cut short fails everything after the cut) is one
// line.
class TProblemNamer : public WalkHandler {
 public:
  void BeginFrame(const FrameEvent& E) override {
    Frames_.push_back({std::string(E.Class), {}, E.Slot, std::string(E.Field), {}});
    Open_.push_back(Frames_.size() - 1);
  }
  void EndFrame(const FrameEvent&, int64_t) override {
    if (!Open_.empty()) Open_.pop_back();
  }
  void Field(const FieldEvent& E) override {
    if (Open_.empty()) return;
    TFrame& Top = Frames_[Open_.back()];
    if (E.Name == "Name" && E.IsText && !E.Missing)
      Top.Name.assign(reinterpret_cast<const char*>(E.Bytes.data()), E.Bytes.size());
    // A field the file did not deliver is told after the report of the failed read.
    if (E.Missing && !Problems_.empty() && Problems_.back().Chain == Open_ &&
        Problems_.back().Field.empty())
      Problems_.back().Field = std::string(E.Name);
    if (!Top.Missing) Top.Last = std::string(E.Name);
    Top.Missing = Top.Missing || E.Missing;
  }
  void Problem(const ProblemEvent& E) override {
    TProblem P{Open_, {}, E.Kind, Cp1251ToUtf8(E.Report), E.Offset};
    if (!Open_.empty()) P.Field = Frames_[Open_.back()].Last;
    Problems_.push_back(std::move(P));
  }

  std::vector<std::string> Lines() const {
    std::vector<std::pair<std::string, int64_t>> Told;  // a line and its repeats
    for (const TProblem& P : Problems_) {
      const std::string Text = Line(P);
      const auto Same =
          std::find_if(Told.begin(), Told.end(), [&](const auto& T) { return T.first == Text; });
      if (Same != Told.end()) {
        ++Same->second;
        continue;
      }
      Told.emplace_back(Text, 0);
    }
    std::vector<std::string> Out;
    for (const auto& [Text, Again] : Told)
      Out.push_back(Again ? Text + " (и ещё " + std::to_string(Again) + " раз там же)" : Text);
    return Out;
  }

 private:
  struct TFrame {
    std::string Class;     // as stored, Windows-1251
    std::string Name;      // a scene object's Name once read, Windows-1251
    int32_t Slot;          // in its container, or -1
    std::string HeldIn;    // the field of the frame that holds it
    std::string Last;      // the field met last, or the first the file did not deliver
    bool Missing = false;  // a field was not delivered
  };
  struct TProblem {
    std::vector<std::size_t> Chain;  // the frames open, outermost first
    std::string Field;
    ProblemKind Kind;
    std::string Report;  // UTF-8
    int64_t Offset;
  };

  // The stored fields' names as the user knows them.
  static std::string Shown(const std::string& Field) {
    static const std::pair<const char*, const char*> kNames[] = {{"Name", "имя"},
                                                                 {"Position", "положение"},
                                                                 {"Center", "центр"},
                                                                 {"Scale", "масштаб"},
                                                                 {"Mover", "движение"},
                                                                 {"Markers", "точки маршрута"},
                                                                 {"First", "объекты"},
                                                                 {"Second", "камера"},
                                                                 {"Vertices", "вершины"},
                                                                 {"Normals", "нормали"},
                                                                 {"Facets", "грани"},
                                                                 {"Flags", "флаги"},
                                                                 {"Current", "текущая точка"},
                                                                 {"Next", "следующая точка"},
                                                                 {"Elapsed", "пройденное время"}};
    for (const auto& [Stored, Russian] : kNames)
      if (Field == Stored) return Russian;
    return "«" + Field + "»";
  }

  std::string Line(const TProblem& P) const {
    if (P.Kind == ProblemKind::Trailing)
      return "Файл: после сцены лишние байты (с байта " + std::to_string(P.Offset) + ")";
    std::string Where;
    // From the innermost scene object (a container's slot, or a frame with a name) inward.
    std::size_t From = 0;
    for (std::size_t I = 0; I < P.Chain.size(); ++I) {
      const TFrame& F = Frames_[P.Chain[I]];
      if (F.Slot >= 0 || !F.Name.empty()) From = I;
    }
    for (std::size_t I = From; I < P.Chain.size(); ++I) {
      const TFrame& F = Frames_[P.Chain[I]];
      const std::string Class = F.Class.empty() ? "?" : Cp1251ToUtf8(F.Class);
      if (I == From) {
        Where =
            F.Name.empty() ? "Объект " + Class : "Объект «" + Cp1251ToUtf8(F.Name) + "» (" + Class;
        if (F.Slot >= 0) Where += (F.Name.empty() ? " (слот " : ", слот ") + std::to_string(F.Slot);
        if (!F.Name.empty() || F.Slot >= 0) Where += ")";
      } else {
        Where += ", " + Shown(F.HeldIn) + " (" + Class + ")";
      }
    }
    if (Where.empty()) Where = "Файл";
    std::string What;
    switch (P.Kind) {
      case ProblemKind::NoForm:
        What = "устройство объекта неизвестно, дальше файл не разобрать";
        break;
      case ProblemKind::ReadError:
        What = "файл кончился или не читается";
        break;
      default:
        What = P.Report;
        break;
    }
    if (!P.Field.empty()) Where += ", поле " + Shown(P.Field);
    return Where + ": " + What;
  }

  std::vector<TFrame> Frames_;
  std::vector<std::size_t> Open_;
  std::vector<TProblem> Problems_;
};

}  // namespace

TDumpSummary DumpFile(const TPlugin& Plugin, const std::string& Path, DumpFormat Format,
                      std::ostream& Out) {
  const bool AsJson = Format != DumpFormat::Text;
  const std::string Shown = ShownPath(Path);
  // stdio reads a block of the file system (4 KiB) at a time: a scene of 38 MB is then some
  // 9,000 reads. The file the walk opens reads through this buffer, which outlives it.
  constexpr std::size_t kReadBuffer = 1 << 16;
  const auto ReadBuffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  const auto Buffered = [&](std::FILE* F) {
    if (F) std::setvbuf(F, ReadBuffer.get(), _IOFBF, kReadBuffer);
    return F;
  };
  UniqueFile Own;
  std::FILE* File = stdin;
  if (Path != "-") {
    Own.reset(Buffered(std::fopen(Path.c_str(), "rb")));
    if (!Own) throw HostError(Shown + ": cannot open: " + std::strerror(errno));
    File = Own.get();
  }
  struct stat St {};
  if (::fstat(fileno(File), &St) != 0)
    throw HostError(Shown + ": cannot open: " + std::strerror(errno));
  if (Path == "-" && !S_ISREG(St.st_mode)) {
    // A pipe tells no positions: it is copied as it comes into an anonymous temporary file
    // (disk, not memory), which is then walked with every offset known.
    Own.reset(Buffered(std::tmpfile()));
    if (!Own) throw HostError(Shown + ": cannot read: " + std::strerror(errno));
    char Buffer[1 << 16];
    for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, stdin)) > 0;) {
      if (std::fwrite(Buffer, 1, N, Own.get()) != N)
        throw HostError(Shown + ": cannot read: " + std::strerror(errno));
    }
    if (std::ferror(stdin) || std::fflush(Own.get()) != 0)
      throw HostError(Shown + ": cannot read: " + std::strerror(errno ? errno : EIO));
    std::rewind(Own.get());
    File = Own.get();
    if (::fstat(fileno(File), &St) != 0)
      throw HostError(Shown + ": cannot read: " + std::strerror(errno));
  }
  const bool Regular = S_ISREG(St.st_mode);
  if (Path != "-" && !Regular) throw HostError(Shown + ": not a regular file");
  TDumpSummary S;
  S.Size = Regular ? static_cast<int64_t>(St.st_size) : -1;
  if (Path == "-") {
    // Standard input is walked as it comes, a pipe as well as a file.
    const int First = std::fgetc(File);
    if (First == EOF) throw HostError(Shown + ": the file is empty");
    std::ungetc(First, File);
  } else if (S.Size == 0) {
    throw HostError(Shown + ": the file is empty");
  }
  // A seek makes the C library keep the file's offset: telling the position, which the walk
  // does for every event, then costs no system call.
  if (Regular && fseeko(File, ftello(File), SEEK_SET) != 0)
    throw HostError(Shown + ": cannot read: " + std::strerror(errno));

  TTreeWriter Tree(Out, Format);
  TInspector Inspector(Tree, kHost, File);
  const Json PluginJson = {
      {"path", Plugin.Path}, {"name", Plugin.DisplayName}, {"kind", Plugin.MoverKind}};
  if (AsJson) {
    Tree.Open("", false, "");
    Tree.Value("format", 1);  // the version of this layout (docs/cli.md)
    Tree.Value("file", Path);
    if (Regular) Tree.Value("size", S.Size);
    Tree.Value("plugin", PluginJson);
  } else {
    // Names and paths escaped for the terminal.
    Out << "file:   " << Shown;
    if (Regular) Out << ", " << Counted(S.Size, "byte", "bytes");
    Out << "\nplugin: " << ShownUtf8(Plugin.DisplayName) << " (kind " << Plugin.MoverKind
        << ") from " << ShownPath(Plugin.Path) << "\n";
  }

  TStoreFile F{File};
  const WalkOutcome R = WalkObject(F, Inspector, HostRules(Plugin));
  if (std::ferror(File)) throw HostError(Shown + ": cannot read: " + std::strerror(EIO));
  S.End = R.End;
  int64_t Trailing = S.Size > R.End ? S.Size - R.End : 0;
  if (!Regular) {
    char Scrap[4096];
    for (std::size_t N; (N = std::fread(Scrap, 1, sizeof Scrap, File)) > 0;)
      Trailing += static_cast<int64_t>(N);
    S.Size = R.End >= 0 ? R.End + Trailing : -1;
    if (AsJson && S.Size >= 0) Tree.Value("size", S.Size);
  }
  Tree.Flush();

  if (AsJson) {
    Tree.Value("holds", Inspector.Holds());
    Tree.Spooled("errors", Inspector.Errors());
    Tree.Spooled("problems", Inspector.Problems());
    Tree.Spooled("normalised", Inspector.Normalised());
    Tree.Value("trailing", Trailing);
    Tree.Close("");
    Tree.Flush();
    Out << "\n";
  } else {
    Out << "holds:  " << Inspector.Holds() << "\n";
    Out << "errors: " << Inspector.Errors().Count() << "\n";
    Inspector.Errors().CopyTo(Out, "  ", "\n");
    if (Inspector.Errors().Count() > 0) Out << "\n";
    Out << "problems: " << Inspector.Problems().Count() << "\n";
    Inspector.Problems().CopyTo(Out, "  ", "\n");
    if (Inspector.Problems().Count() > 0) Out << "\n";
    Out << "normalised: " << Inspector.Normalised().Count() << "\n";
    Inspector.Normalised().CopyTo(Out, "  ", "\n");
    if (Inspector.Normalised().Count() > 0) Out << "\n";
    if (Trailing > 0)
      Out << "trailing: " << Counted(Trailing, "byte", "bytes") << " from byte " << R.End << "\n";
  }
  S.Problems = Inspector.Count();
  S.FirstLines = Inspector.Summary();
  return S;
}

std::vector<std::string> NamedProblems(const TPlugin& Plugin, const std::string& Path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> File(std::fopen(Path.c_str(), "rb"),
                                                       &std::fclose);
  if (!File) throw HostError(Path + ": cannot open: " + std::strerror(errno));
  TStoreFile F{File.get()};
  TProblemNamer Namer;
  WalkObject(F, Namer, HostRules(Plugin));
  return Namer.Lines();
}

}  // namespace kestrel
