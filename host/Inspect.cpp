/*
 * Writes the contents of a stored file as JSON or indented text while the file is being read, so
 * the whole tree is never held in memory. DumpFile opens the file and starts WalkObject, which
 * reports what it meets to TInspector; that turns the events into calls on TTreeWriter. Begin and
 * end events must nest, because the inspector's stack of frames and the writer's stack of nodes
 * are pushed and popped in step. Problems and normalised values turn up in the middle of the tree,
 * so their lines wait in TSpool files and are copied out after it. The summary of what the file
 * holds is likewise gathered during the walk and is complete only once the walk has returned.
 */
#include "Inspect.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Core.h"
#include "FloatText.h"
#include "Json.h"
#include "MemoryStream.h"
#include "SceneFile.h"
#include "Stored.h"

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
    // High half first: the byte 0x4f gives "4f".
    S += kDigits[V >> 4];
    S += kDigits[V & 15];
  }
  return S;
}

// Copies the bytes instead of casting the pointer, because a field may start at an address that is
// not aligned for T. The value is taken in the machine's own byte order.
template <class T>
T Load(const std::byte* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// One element of a plain field.
Json Element(FieldType Type, const std::byte* P) {
  switch (Type) {
    case FieldType::Float:
      return FloatJson(Load<float>(P));
    case FieldType::Int32:
      return Load<int32_t>(P);
    case FieldType::Byte:
      return static_cast<unsigned>(*P);
    // Value turns raw bytes into hex before it gets to single elements, so this case yields null
    // merely to complete the switch.
    case FieldType::Bytes:
      break;
  }
  return Json();
}

std::size_t ElementSize(FieldType Type) {
  return Type == FieldType::Float || Type == FieldType::Int32 ? 4 : 1;
}

// A plain field as JSON: a scalar for one element, an array for several, hex for raw bytes.
Json Value(FieldType Type, uint32_t Count, std::span<const std::byte> B) {
  // Raw bytes that were cut short are still shown as far as they go. Numbers are not: three floats
  // need 12 bytes, and with 8 present the whole field becomes null.
  if (Type == FieldType::Bytes) return Hex(B.first(std::min<std::size_t>(Count, B.size())));
  if (B.size() < Count * ElementSize(Type)) return Json();
  if (Count == 1) return Element(Type, B.data());
  Json A = Json::array();
  for (uint32_t I = 0; I < Count; ++I) A.push_back(Element(Type, B.data() + I * ElementSize(Type)));
  return A;
}

// The fields of one item. A raw field right after a byte field named like it with "Length"
// ("NameLength", "Name") is a short string: its first Length bytes are the text.
Json Item(const std::vector<BlockField>& Fields, std::span<const std::byte> B) {
  // Gives the value of field I, cut to the bytes the item has. F.Offset must not lie beyond the
  // end of B, or the unsigned subtraction would wrap.
  const auto Field = [&](std::size_t I) {
    const BlockField& F = Fields[I];
    const auto Own = B.subspan(F.Offset, std::min<std::size_t>(F.Size(), B.size() - F.Offset));
    if (F.Type == FieldType::Bytes && I > 0) {
      const BlockField& L = Fields[I - 1];
      if (L.Type == FieldType::Byte && L.Count == 1 && L.Name == std::string(F.Name) + "Length") {
        // The stored length may exceed the room for the text, so it is capped: a length byte of
        // 200 before a 32-byte field gives 32 characters.
        const std::size_t N = std::min<std::size_t>(static_cast<unsigned>(B[L.Offset]), F.Count);
        return Json(Cp1251ToUtf8({reinterpret_cast<const char*>(Own.data()), N}));
      }
    }
    return Value(F.Type, F.Count, Own);
  };
  // An item with one field is shown as the bare value, without an object around it, so a list of
  // integers reads as plain numbers.
  if (Fields.size() == 1) return Field(0);
  Json O = Json::object();
  for (std::size_t I = 0; I < Fields.size(); ++I) O[std::string(Fields[I].Name)] = Field(I);
  return O;
}

// Strings are printed without quotes, unlike in JSON. Floats are narrowed to single precision for
// FloatText, as the stored fields are 4-byte floats.
std::string ScalarText(const Json& V) {
  if (V.is_null()) return "(missing)";
  if (V.is_string()) return V.get<std::string>();
  if (V.is_number_float()) return FloatText(V.get<float>());
  return V.dump();
}

// A value on one text line: scalars as they are, short lists of scalars in parentheses.
bool OneLine(const Json& V) {
  // Three floats fit on a line as "(1, 2, 3)", while five values, or a list holding an object or
  // another list, get a node with a line per element.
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

// Compact output has no raw line breaks, since those inside strings are escaped; TSpool relies on
// this to keep one value per line. Invalid UTF-8 is replaced, where the library's default would
// throw in the middle of the dump.
std::string JsonText(const Json& V) {
  return V.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// --- the tree as it is written -----------------------------------------------------------------

// Lines kept aside in an anonymous temporary file while the tree is written, copied out after
// it: a flood of problems costs disk, not memory.
class TSpool {
 public:
  TSpool() : File_(std::tmpfile()) {}
  // Line must end with a line break, as CopyTo gives out a line only when it meets one.
  void Add(const std::string& Line) {
    ++Count_;
    if (File_) std::fwrite(Line.data(), 1, Line.size(), File_.get());
  }
  int64_t Count() const { return Count_; }
  // Every line added, in order, with Between written between two of them.
  void CopyTo(std::ostream& Out, const std::string& Prefix, const std::string& Between) {
    // Nothing is written without a temporary file, although Add has still counted the lines.
    if (!File_ || Count_ == 0) return;
    std::rewind(File_.get());
    std::string Line;
    bool First = true;
    // C is an int so that EOF stays distinct from the byte 0xff.
    for (int C; (C = std::fgetc(File_.get())) != EOF;) {
      if (C != '\n') {
        Line += static_cast<char>(C);
        continue;
      }
      // The separator goes before each line except the first. JSON therefore gets no comma after
      // the last element, and a text caller has to write the final line break itself.
      Out << (First ? "" : Between) << Prefix << Line;
      First = false;
      Line.clear();
    }
  }

 private:
  UniqueFile File_;
  int64_t Count_ = 0;
};

// Writes a tree of objects, arrays and values as it is given, in JSON (indented by two) or as
// text, holding only the chain of open nodes.
class TTreeWriter {
 public:
  TTreeWriter(std::ostream& Out, bool AsJson) : Out_(Out), Json_(AsJson) {}

  // A member (Key) of the open object, or the next element of the open array (Key ignored).
  void Value(std::string_view Key, const Json& V) {
    // A nested value is written compactly on one line in JSON; only nodes made with Open are
    // spread over several lines.
    if (Json_) {
      Member(Key);
      Out_ << JsonText(V);
      return;
    }
    if (OneLine(V)) {
      Line(Key, LineText(V));
      return;
    }
    // What does not fit on one line becomes a node, and its parts go through this method again, so
    // nesting of any depth is handled.
    Open(Key, V.is_array(), "");
    if (V.is_array()) {
      for (const Json& E : V) Value("", E);
    } else {
      for (const auto& [K, E] : V.items()) Value(K, E);
    }
    Close("");
  }

  // Opens an object or an array. Head: the text of a frame's head line ("@12.. TShape").
  void Open(std::string_view Key, bool Array, const std::string& Head) {
    if (Json_) {
      Member(Key);
      Out_ << (Array ? '[' : '{');
    } else {
      // Text: the head is written with the first child or, for a node without any, at its
      // close on one line.
      Flush();
      PendingKey_ = Label(Key);
      PendingHead_ = Head;
      Pending_ = true;
    }
    // In text mode the new node is also the pending one, which is how Flush can find its depth
    // from the stack.
    Stack_.push_back({Array, 0});
  }

  // Closes the innermost node. Tail: a frame's closing text ("@12..240 TShape").
  void Close(const std::string& Tail) {
    // Needs a matching Open. The node is popped first, so Stack_.size() is then the depth of its
    // own bracket or head line.
    const Node N = Stack_.back();
    Stack_.pop_back();
    if (Json_) {
      // A node without children closes on the same line, as "{}" or "[]".
      if (N.Children > 0) {
        Out_ << '\n';
        Indent(Stack_.size());
      }
      Out_ << (N.Array ? ']' : '}');
      return;
    }
    if (Pending_) {
      Pending_ = false;
      // With no child written, the head is dropped in favour of the tail, which also knows the end
      // offset: a null frame takes the one line "@12..16 null" instead of two.
      const std::string Shown = !Tail.empty() ? Tail : N.Array ? "(none)" : "";
      Indent(Stack_.size());
      Out_ << PendingKey_ << (PendingKey_.empty() || Shown.empty() ? "" : " ") << Shown << '\n';
      return;
    }
    // The tail stands one level deeper than the head, in line with the node's fields.
    if (!Tail.empty()) {
      Indent(Stack_.size() + 1);
      Out_ << Tail << '\n';
    }
  }

  // Text only: a line of its own at the current depth.
  void Line(std::string_view Key, const std::string& Text) {
    // The head of the enclosing node may still be waiting and must come out before its first
    // child.
    Flush();
    const std::string L = Label(Key);
    Indent(Stack_.size());
    Out_ << L << (L.empty() ? "" : " ") << Text << '\n';
    if (!Stack_.empty()) ++Stack_.back().Children;
  }

  bool AsJson() const { return Json_; }

  // JSON only: the array Key of the open object, its elements the lines of Spool.
  void Spooled(std::string_view Key, TSpool& Spool) {
    Member(Key);
    if (Spool.Count() == 0) {
      Out_ << "[]";
      return;
    }
    std::string Indent;
    // The elements stand one level deeper than the key. With just the root object open this gives
    // four spaces, and the closing bracket, two characters less, lines up with the key.
    for (std::size_t I = 0; I <= Stack_.size(); ++I) Indent += "  ";
    Out_ << "[\n";
    Spool.CopyTo(Out_, Indent, ",\n");
    Out_ << "\n" << Indent.substr(2) << "]";
  }

 private:
  struct Node {
    bool Array;
    int64_t Children;
  };

  // The label of the next child: "Key:" in an object, "[i]:" in an array (text).
  std::string Label(std::string_view Key) {
    // At the top level there is no colon, so the root frame's empty key leaves no label at all.
    if (Stack_.empty()) return std::string(Key);
    if (Stack_.back().Array) return "[" + std::to_string(Stack_.back().Children) + "]:";
    return std::string(Key) + ":";
  }

  // Writes the head line held back by Open. Callers run it before they push or print anything,
  // while the pending node is still the innermost one; hence the depth of Stack_.size() - 1.
  void Flush() {
    if (!Pending_) return;
    Pending_ = false;
    const std::size_t Depth = Stack_.size() - 1;
    Indent(Depth);
    Out_ << PendingKey_ << (PendingKey_.empty() || PendingHead_.empty() ? "" : " ") << PendingHead_
         << '\n';
    if (Depth > 0) ++Stack_[Depth - 1].Children;
  }

  void Member(std::string_view Key) {
    if (!Stack_.empty()) {
      // The count is tested before it is raised: the first child gets just a line break, later
      // ones a comma too. The root has no parent and is written without either.
      Out_ << (Stack_.back().Children++ > 0 ? ",\n" : "\n");
      Indent(Stack_.size());
      if (!Stack_.back().Array) Out_ << JsonText(std::string(Key)) << ": ";
    }
  }

  void Indent(std::size_t Depth) {
    for (std::size_t I = 0; I < Depth; ++I) Out_ << "  ";
  }

  std::ostream& Out_;
  bool Json_;
  std::vector<Node> Stack_;
  // While this is set, the top of Stack_ is a node whose head line is not yet written, and
  // PendingKey_ and PendingHead_ belong to it.
  bool Pending_ = false;
  std::string PendingKey_, PendingHead_;
};

// --- the inspector ---------------------------------------------------------------------------

class TInspector : public WalkHandler {
 public:
  TInspector(TTreeWriter& Out, ModuleId Host) : Out_(Out), Host_(Host) {}

  void BeginFrame(const FrameEvent& E) override {
    const std::string Class = Cp1251ToUtf8(E.Class);
    const std::string Key = Frames_.empty() ? (Out_.AsJson() ? "root" : "") : std::string(E.Field);
    // Has to run before the push below: Note tells the root and its direct children apart by the
    // number of frames already open.
    Note(E.Depth, E.Field, Class);
    std::string Head = "@" + std::to_string(E.Offset) + "..";
    // The end offset is not known yet, so the head reads "@12.." and the closing text in EndFrame
    // repeats it with the end filled in.
    Out_.Open(Key, false, Head + " " + (E.Class.empty() ? "null" : Class) + FateNote(E.Fate, true));
    if (Out_.AsJson()) {
      Out_.Value("offset", E.Offset);
      Out_.Value("class", E.Class.empty() ? Json() : Json(Class));
      if (E.Fate != FrameFate::Read && E.Fate != FrameFate::Null)
        Out_.Value("note", FateNote(E.Fate, false));
    }
    if (E.Normalised)
      Normalise(E.Offset, Key, "a negative class name length, read as a null frame");
    // From here to EndFrame this frame is the owner named in contexts and problem texts.
    Frames_.push_back({E.Offset, E.Class.empty() ? "null" : Class});
    // If the file ends before another event arrives, the break lies in the class name, so that is
    // the context to start with.
    Context_ = "the class name of the frame at byte " + std::to_string(E.Offset);
  }

  void EndFrame(const FrameEvent& E, int64_t End) override {
    // Copied before the pop, because the class is still needed for the closing text.
    const TOpen F = Frames_.back();
    Frames_.pop_back();
    if (Out_.AsJson()) Out_.Value("end", End);
    Out_.Close("@" + std::to_string(E.Offset) + ".." + std::to_string(End) + " " + F.Class +
               FateNote(E.Fate, true));
    // After a child the reader is back in the parent's payload, and a later read error should name
    // the parent.
    if (!Frames_.empty())
      Context_ =
          "the " + Frames_.back().Class + " at byte " + std::to_string(Frames_.back().Offset);
  }

  void Field(const FieldEvent& E) override {
    Json V;
    if (E.IsText) {
      V = Cp1251ToUtf8({reinterpret_cast<const char*>(E.Bytes.data()), E.Bytes.size()});
    } else if (!E.Missing) {
      V = Value(E.Type, E.Count, E.Bytes);
    }
    Context_ = "the " + Owner() + "'s " + std::string(E.Owner == E.Name ? E.Name : E.Owner);
    Out_.Value(E.Name, V);
    if (E.Normalised) Normalise(E.Offset, std::string(E.Name), E.Why ? E.Why : "normalised");
    // A single open frame means the field belongs to the root; names of nested objects must not
    // replace the root's.
    if (Frames_.size() == 1 && E.Name == "Name" && V.is_string()) RootName_ = V.get<std::string>();
  }

  void BeginArray(const ArrayEvent& E) override {
    Context_ = "the " + Owner() + "'s items";
    // Null marks a header that the file did not deliver, as opposed to a stored zero.
    Out_.Value("Count", E.HeaderMissing ? Json() : Json(E.Count));
    Out_.Value("ItemSize", E.HeaderMissing ? Json() : Json(E.ItemSize));
    if (E.Normalised) Normalise(E.Offset, "Count", "a negative count, read as 0");
    Out_.Open("Items", true, "");
    if (Frames_.size() == 1) RootCount_ = E.Count;
  }

  void Items(const ArrayEvent& E, int64_t, std::span<const std::byte> B) override {
    const auto Size = static_cast<std::size_t>(E.ItemSize);
    // Only whole items are shown: with an ItemSize of 12 and 30 bytes, two items are written and
    // the last 6 bytes are left out. The test for zero keeps the loop from standing still.
    for (std::size_t At = 0; Size > 0 && At + Size <= B.size(); At += Size) {
      const auto One = B.subspan(At, Size);
      // Items of unknown layout are shown as hex.
      Out_.Value("", E.ItemFields ? Item(*E.ItemFields, One) : Json(Hex(One)));
    }
  }

  void EndArray(const ArrayEvent&, int64_t) override { Out_.Close(""); }

  void BeginSlots(const SlotsEvent& E) override {
    Context_ = "the " + Owner() + "'s slots";
    Out_.Value("Count", E.Missing ? Json() : Json(E.Count));
    if (E.Normalised) Normalise(E.Offset, "Count", "a negative count, read as 0");
    Out_.Open("Items", true, "");
    if (Frames_.size() == 1) RootCount_ = E.Count;
    // Two open frames with InFirst_ set mean that these slots belong directly to the root scene's
    // First, whose count Holds reports.
    if (Frames_.size() == 2 && InFirst_) FirstCount_ = E.Count;
  }

  void EndSlots(const SlotsEvent&, int32_t) override { Out_.Close(""); }

  void Problem(const ProblemEvent& E) override {
    const std::string Report = Cp1251ToUtf8(E.Report);
    const std::string Text = ProblemText(E);
    // The walk makes no report of its own: the loader's goes to the error log from here.
    if (!E.Report.empty()) LogReport(std::string(E.Report));
    if (Out_.AsJson()) {
      // The errors list takes just what the loader itself reports, while the problems list takes
      // each event, so the two counts can differ.
      if (!Report.empty()) Errors_.Add(JsonText(Report) + "\n");
      Problems_.Add(JsonText(Json{{"offset", E.Offset}, {"text", Text}}) + "\n");
    } else {
      if (!Report.empty()) Errors_.Add(Report + "\n");
      Problems_.Add("at byte " + std::to_string(E.Offset) + ": " + Text + "\n");
    }
    // What the other commands tell of it: the loader's own report where it makes one.
    if (Told_ < TProblems::kShown) {
      // The summary quotes no more than TProblems::kShown problems, which bounds its length for a
      // badly damaged file. Count_ goes on rising, so Summary can tell how many were left out.
      Told_ += 1;
      Summary_ +=
          "\n  at byte " + std::to_string(E.Offset) + ": " + (Report.empty() ? Text : Report);
    }
    ++Count_;
  }

  // What the file holds, as Describe tells it of the object the loader would make.
  std::string Holds() const {
    // Works from the class names, counts and name noted during the walk, since no object is made.
    // Calling it before the walk has ended gives a partial answer.
    if (RootClass_.empty()) return "nothing (a null frame)";
    if (RootClass_ == "TScene") {
      std::string D = "a TScene";
      if (FirstClass_ == "TContainer")
        D += " of " + std::to_string(FirstCount_) + (FirstCount_ == 1 ? " object" : " objects");
      else
        D += " whose First is " +
             (FirstClass_.empty() ? "nothing (a null frame)" : "a " + FirstClass_);
      if (SecondClass_ == "TCamera")
        D += " and a camera";
      else if (!SecondClass_.empty())
        D += " and a " + SecondClass_;
      return D;
    }
    // Shapes and lights are shown with their name even when it is empty; another class takes this
    // form only if a name was read.
    if (!RootName_.empty() || RootClass_ == "TShape" || RootClass_ == "TLight")
      return "a " + RootClass_ + " \"" + RootName_ + "\"";
    if (RootClass_ == "TContainer")
      return "a TContainer of " + std::to_string(RootCount_) + " objects";
    if (RootClass_ == "TArray" || RootClass_ == "TIntArray" || RootClass_ == "TVectorArray")
      return "a " + RootClass_ + " of " + std::to_string(RootCount_) + " items";
    return "a " + RootClass_;
  }

  TSpool& Errors() { return Errors_; }
  TSpool& Problems() { return Problems_; }
  TSpool& Normalised() { return Normalised_; }
  int64_t Count() const { return Count_; }
  std::string Summary() const {
    const int64_t More = Count_ - static_cast<int64_t>(Told_);
    // With 12 problems counted and 10 quoted, this adds "... and 2 more problems".
    return Summary_ + (More > 0 ? "\n  ... and " + std::to_string(More) +
                                      (More == 1 ? " more problem" : " more problems")
                                : "");
  }

 private:
  struct TOpen {
    int64_t Offset;
    std::string Class;
  };

  // The innermost open frame's class, or "file" when no frame is open.
  std::string Owner() const { return Frames_.empty() ? std::string("file") : Frames_.back().Class; }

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
      // Frames that were read normally and null frames need no note; the empty string lets callers
      // append the result without a test.
      default:
        return "";
    }
    return Bracketed ? "  [" + N + "]" : N;
  }

  // Remembers what Describe needs of the root scene: the classes of its First and Second.
  void Note(int, std::string_view Field, const std::string& Class) {
    if (Frames_.empty()) {
      RootClass_ = Class;
      return;
    }
    if (Frames_.size() == 1 && RootClass_ == "TScene") {
      // Set again for each direct child of the scene, so slots met inside Second do not overwrite
      // the count taken from First.
      InFirst_ = Field == "First";
      if (Field == "First") FirstClass_ = Class;
      if (Field == "Second") SecondClass_ = Class;
    }
  }

  std::string ProblemText(const ProblemEvent& E) const {
    const std::string Report = Cp1251ToUtf8(E.Report);
    switch (E.Kind) {
      case ProblemKind::ReadError:
        // Depends on Context_ as the last event left it, so each handler that moves on to another
        // part of the file has to update it.
        return "the file ends inside " + Context_ + " (" + Report + ")";
      case ProblemKind::Unregistered:
        return Report + ": its payload is read as what follows";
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

  // Records a stored value that the loader reads as something else. These lines do not enter
  // Count_, so they are not part of the number of problems DumpFile returns.
  void Normalise(int64_t Offset, const std::string& Field, const std::string& Why) {
    if (Out_.AsJson())
      Normalised_.Add(JsonText(Json{{"offset", Offset}, {"field", Field}, {"text", Why}}) + "\n");
    else
      Normalised_.Add("at byte " + std::to_string(Offset) + ": " + Field + ": " + Why + "\n");
  }

  TTreeWriter& Out_;
  ModuleId Host_;
  std::vector<TOpen> Frames_;
  // The part of the file being read, worded to follow "the file ends inside".
  std::string Context_ = "the file";
  TSpool Errors_, Problems_, Normalised_;
  int64_t Count_ = 0;
  std::size_t Told_ = 0;
  std::string Summary_;
  std::string RootClass_, FirstClass_, SecondClass_, RootName_;
  bool InFirst_ = false;
  int64_t FirstCount_ = 0, RootCount_ = 0;
};

// The modules that read a scene file: the host (0) and, inside a path, the plug-in (1).
constexpr ModuleId kHost = 0, kPlugin = 1;

WalkRules HostRules(const TPlugin& Plugin) {
  WalkRules R;
  // The host is asked through its live registry, the plug-in through the fixed set of library
  // classes, so a frame inside a path can be unregistered although the host knows its class.
  R.Registered = [](ModuleId M, std::string_view Class) {
    return M == kHost ? FindStoredClass(Class) != nullptr : IsLibraryClass(Class);
  };
  const TStoredRec* PathRec = Plugin.PathRec;
  // The reader changes from host to plug-in at a frame whose record is the mover's own. Any other
  // frame keeps the module it is in, so everything below a path stays with the plug-in. The record
  // pointer is captured by value, which leaves the rules independent of the Plugin reference.
  R.PayloadModule = [PathRec](ModuleId M, std::string_view Class) {
    return M == kHost && PathRec && FindStoredClass(Class) == PathRec ? kPlugin : M;
  };
  R.WholeFile = true;
  return R;
}

}  // namespace

TDumpSummary DumpFile(const TPlugin& Plugin, const std::string& Path, bool AsJson,
                      std::ostream& Out) {
  UniqueFile File(std::fopen(Path.c_str(), "rb"));
  if (!File) throw HostError(Path + ": cannot open: " + std::strerror(errno));
  struct stat St {};
  if (::fstat(fileno(File.get()), &St) != 0)
    throw HostError(Path + ": cannot open: " + std::strerror(errno));
  // Opening a directory for reading can succeed, and a pipe has neither a fixed size nor a
  // position to seek to, so both are turned away before any output.
  if (!S_ISREG(St.st_mode)) throw HostError(Path + ": not a regular file");
  TDumpSummary S;
  S.Size = static_cast<int64_t>(St.st_size);
  if (S.Size == 0) throw HostError(Path + ": the file is empty");

  TTreeWriter Tree(Out, AsJson);
  TInspector Inspector(Tree, kHost);
  const Json PluginJson = {
      {"path", Plugin.Path}, {"name", Plugin.DisplayName}, {"kind", Plugin.MoverKind}};
  if (AsJson) {
    // The outer object stays open during the walk, so the root frame becomes its member "root" and
    // the lists written afterwards its further members.
    Tree.Open("", false, "");
    Tree.Value("file", Path);
    Tree.Value("size", S.Size);
    Tree.Value("plugin", PluginJson);
  } else {
    Out << "file:   " << Path << ", " << S.Size << " bytes\n"
        << "plugin: " << Plugin.DisplayName << " (kind " << Plugin.MoverKind << ") from "
        << Plugin.Path << "\n";
  }

  // A seek makes the C library keep the file's offset: telling the position, which the walk
  // does for every event, then costs no system call.
  if (fseeko(File.get(), 0, SEEK_SET) != 0)
    throw HostError(Path + ": cannot read: " + std::strerror(errno));
  TStoreFile F{File.get()};
  // The tree is written to Out during this call.
  const WalkOutcome R = WalkObject(F, Inspector, HostRules(Plugin));
  // A file that is merely too short is a problem to be listed in the dump, but a failed read is an
  // error of the command. By now errno may have been changed by other calls, hence the fixed EIO.
  if (std::ferror(File.get())) throw HostError(Path + ": cannot read: " + std::strerror(EIO));
  S.End = R.End;
  // With a size of 250 and the root frame ending at 240, 10 bytes trail; the result never goes
  // below zero.
  const int64_t Trailing = S.Size > R.End ? S.Size - R.End : 0;

  if (AsJson) {
    Tree.Value("holds", Inspector.Holds());
    Tree.Spooled("errors", Inspector.Errors());
    Tree.Spooled("problems", Inspector.Problems());
    Tree.Spooled("normalised", Inspector.Normalised());
    Tree.Value("trailing", Trailing);
    Tree.Close("");
    Out << "\n";
  } else {
    Out << "holds:  " << Inspector.Holds() << "\n";
    Out << "errors: " << Inspector.Errors().Count() << "\n";
    Inspector.Errors().CopyTo(Out, "  ", "\n");
    // CopyTo leaves the last line unfinished, so the break is added here, and only if there were
    // lines.
    if (Inspector.Errors().Count() > 0) Out << "\n";
    Out << "problems: " << Inspector.Problems().Count() << "\n";
    Inspector.Problems().CopyTo(Out, "  ", "\n");
    if (Inspector.Problems().Count() > 0) Out << "\n";
    Out << "normalised: " << Inspector.Normalised().Count() << "\n";
    Inspector.Normalised().CopyTo(Out, "  ", "\n");
    if (Inspector.Normalised().Count() > 0) Out << "\n";
    if (Trailing > 0) Out << "trailing: " << Trailing << " bytes from byte " << R.End << "\n";
  }
  S.Problems = Inspector.Count();
  S.FirstLines = Inspector.Summary();
  return S;
}

}  // namespace kestrel
