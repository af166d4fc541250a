/*
 * Follows the nested object frames of a stored file from its first byte without making the
 * objects, and builds a Json tree of fields and offsets beside a list of problems. The readers
 * share one cursor, so each must take the bytes of its form in stream order before the next
 * starts. A frame's name is read first, then checked against the nesting depth and registry of the
 * module that would load it; only then is its payload read, which leads back to the frame reader
 * for owned objects. Bytes that run out become null fields, not a failure. The second half turns
 * the finished tree into indented text.
 */
#include "FrameWalk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "Core.h"
#include "FloatText.h"
#include "Printable.h"
#include "Scene3D.h"

namespace kestrel {
namespace {

// The classes the plug-in's registry holds: the core's and the scene's. The path mover reads
// its control point list through it.
constexpr std::array<std::string_view, 9> kPluginClasses = {"TScene",       "TShape",     "TFacet",
                                                            "TVectorArray", "TIntArray",  "TLight",
                                                            "TCamera",      "TContainer", "TArray"};

// Item size of a path's control points.
constexpr int32_t kMarkerSize = 100;

// Which module's code reads a frame: its registry decides what can be made, and each module
// counts its own nesting depth.
enum class Module { Host, Plugin };

// Two digits a byte with a space between, high half first: the bytes 10 and 255 give "0a ff".
std::string Hex(std::span<const uint8_t> B) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string S;
  S.reserve(B.size() * 3);
  for (std::size_t I = 0; I < B.size(); ++I) {
    if (I > 0) S += ' ';
    S += kDigits[B[I] >> 4];
    S += kDigits[B[I] & 15];
  }
  return S;
}

// Copied rather than cast, since a field may start at any address; the caller makes sure that 4
// bytes are there.
float F32(const uint8_t* P) {
  float V;
  std::memcpy(&V, P, 4);
  return V;
}
int32_t I32(const uint8_t* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}

// A fixed block as the file delivered it: a field lies wholly inside or is missing.
class Block {
 public:
  explicit Block(std::span<const uint8_t> Got) : Got_(Got) {}
  // A block of 13 bytes cut to 12 still has its floats at 0, 4 and 8, but not the byte at 12.
  bool Has(std::size_t At, std::size_t Size) const { return At + Size <= Got_.size(); }
  Json Float(std::size_t At) const { return Has(At, 4) ? FloatJson(F32(&Got_[At])) : Json(); }
  Json Int(std::size_t At) const { return Has(At, 4) ? Json(I32(&Got_[At])) : Json(); }
  Json Byte(std::size_t At) const { return Has(At, 1) ? Json(Got_[At]) : Json(); }
  // All or nothing: when the last of the N floats is cut off, the whole group is null, so a reader
  // never sees a vector with fewer parts.
  Json Floats(std::size_t At, std::size_t N) const {
    if (!Has(At, 4 * N)) return Json();
    Json A = Json::array();
    for (std::size_t I = 0; I < N; ++I) A.push_back(FloatJson(F32(&Got_[At + 4 * I])));
    return A;
  }
  Json Raw(std::size_t At, std::size_t Size) const {
    return Has(At, Size) ? Json(Hex(Got_.subspan(At, Size))) : Json();
  }

 private:
  std::span<const uint8_t> Got_;
};

// Good for one Run, which moves the problems out and leaves the cursor where the walk ended.
class Walker {
 public:
  Walker(std::span<const uint8_t> Bytes, const IsRegisteredFn& HostRegistry)
      : Bytes_(Bytes), HostRegistry_(HostRegistry) {}

  WalkResult Run() {
    WalkResult R;
    R.Root = Object(Module::Host, "the file");
    R.Problems = std::move(Problems_);
    R.End = Pos_;
    return R;
  }

 private:
  int64_t Left() const { return static_cast<int64_t>(Bytes_.size()) - Pos_; }

  void Problem(int64_t At, std::string Text) { Problems_.push_back({At, std::move(Text)}); }

  // Up to N bytes, as a block read delivers them; a short read meets the end of the file,
  // which is noted once (every later read is short as well).
  std::span<const uint8_t> ReadUpTo(int64_t N, std::string_view What) {
    // A negative N takes nothing and is not short, so it notes no problem. With 12 wanted and 5
    // left, Take is 5, the caller gets those 5 bytes and the cursor stands at the end of the file.
    const int64_t Take = std::clamp<int64_t>(N, 0, Left());
    auto Got = Bytes_.subspan(static_cast<std::size_t>(Pos_), static_cast<std::size_t>(Take));
    if (Take < N) {
      if (!AtEnd_) {
        Problem(Pos_, "the file ends inside " + std::string(What) + ": " + std::to_string(N) +
                          " bytes wanted, " + std::to_string(Take) + " left");
      }
      AtEnd_ = true;
    }
    Pos_ += Take;
    return Got;
  }

  // A stream string; a length the rest of the file cannot hold gives what is there.
  std::string String(std::string_view What) {
    // A length of zero or less gives an empty string after 4 bytes, which is how Object meets a
    // null frame. Fewer than 4 bytes give the same result, with the end noted by ReadUpTo.
    const auto L = ReadUpTo(4, What);
    if (L.size() < 4) return {};
    const int32_t Length = I32(L.data());
    if (Length <= 0) return {};
    const auto Got = ReadUpTo(Length, What);
    return std::string(reinterpret_cast<const char*>(Got.data()), Got.size());
  }

  // "TPath" is not among the plug-in's classes, so a path met while the plug-in reads is refused
  // even where the host knows the class.
  bool Registered(Module M, std::string_view Name) const {
    if (M == Module::Host) return HostRegistry_(Name);
    return std::find(kPluginClasses.begin(), kPluginClasses.end(), Name) != kPluginClasses.end();
  }

  // Gives a reference, so that the caller raises and lowers the same counter.
  int& Depth(Module M) { return M == Module::Host ? HostDepth_ : PluginDepth_; }

  // One object frame read by module M's ReadObject.
  Json Object(Module M, std::string_view What) {
    const int64_t At = Pos_;
    Json Node;
    Node["offset"] = At;
    Node["end"] = At;
    const std::string Name = String(What);
    if (Name.empty()) {
      Node["class"] = nullptr;
      Node["end"] = Pos_;
      return Node;
    }
    Node["class"] = Cp1251ToUtf8(Name);
    // In a message a class name is cut and escaped as the core's own messages show it.
    const std::string Shown = "\"" + Cp1251ToUtf8(PrintableName(Name)) + "\"";
    int& D = Depth(M);
    ++D;
    // A refused frame leaves the cursor just after its class name, so its payload is taken for
    // whatever the holder reads next. The same holds for a class that is not registered.
    if (D > kMaxObjectDepth) {
      Node["note"] = "nested too deep: payload not read";
      Problem(At, Shown + " nested deeper than " + std::to_string(kMaxObjectDepth) + " objects");
    } else if (!Registered(M, Name)) {
      Node["note"] = "class not registered: payload not read";
      Problem(At, "class " + Shown + " is not registered: its payload is read as what follows");
    } else {
      // A path's factory is the plug-in's: its Load reads through the plug-in's registry.
      const Module Reader = Name == "TPath" ? Module::Plugin : M;
      // The path's own frame was counted under M, but the frames inside it count under the
      // plug-in, whose depth starts from its own counter.
      Payload(Reader, Name, At, Node);
    }
    // Lowered for refused frames too; otherwise siblings would seem to nest deeper and deeper.
    --D;
    Node["end"] = Pos_;
    return Node;
  }

  // An owned field of a fixed class: the loader destroys an object of another class.
  Json Typed(Module M, std::string_view Field, std::string_view Class) {
    Json Node = Object(M, Field);
    // A null frame has no class string and passes. The frame has been read by now whatever its
    // class, so the cursor is already past it.
    if (Node["class"].is_string() && Node["class"] != Class) {
      Problem(Node["offset"].get<int64_t>(), std::string(Field) + " holds a " +
                                                 Node["class"].get<std::string>() + ", not a " +
                                                 std::string(Class) + ": the loader drops it");
    }
    return Node;
  }

  // The calls in each branch follow the stream, so swapping two of them would give each the
  // other's bytes.
  void Payload(Module M, const std::string& Name, int64_t At, Json& Node) {
    if (Name == "TArray") return Array(Node, 1, Items::Raw);
    if (Name == "TIntArray") return Array(Node, 4, Items::Ints);
    if (Name == "TVectorArray") return Array(Node, 12, Items::Vectors);
    if (Name == "TContainer") return Container(M, Node);
    if (Name == "TScene") {
      Node["First"] = Object(M, "TScene.First");
      Node["Second"] = Object(M, "TScene.Second");
      return;
    }
    if (Name == "TCamera") return Camera(Node);
    if (Name == "TLight") {
      SceneObj(M, Node);
      Node["LightParams"] = Block(ReadUpTo(72, "TLight.LightParams")).Raw(0, 72);
      return;
    }
    if (Name == "TShape") return Shape(M, Node);
    if (Name == "TFacet") {
      Node["Indices"] = Typed(M, "TFacet.Indices", "TIntArray");
      // Three floats fill bytes 0 to 11 and the flag is byte 12, 13 in all.
      const Block B(ReadUpTo(13, "TFacet block"));
      Node["Normal"] = B.Floats(0, 3);
      Node["Flat"] = B.Byte(12);
      return;
    }
    if (Name == "TPath") return Path(M, Node);
    // A class the host can make but whose form is not known here: nothing after it can be
    // followed.
    Node["note"] = "stored form unknown: not followed";
    Problem(At, "the stored form of \"" + Name + "\" is unknown: the walk stops here");
    // With the cursor at the end and AtEnd_ set, later reads deliver nothing and add no message
    // about the file ending.
    Pos_ = static_cast<int64_t>(Bytes_.size());
    AtEnd_ = true;
  }

  enum class Items { Raw, Ints, Vectors, Markers };

  // The array form: Count, ItemSize, the items. MadeSize is the item size of the class's
  // factory, kept when the file does not deliver one.
  void Array(Json& Node, int32_t MadeSize, Items Kind) {
    const int64_t At = Pos_;
    const auto H = ReadUpTo(8, "array header");
    // A header cut after 4 to 7 bytes keeps its Count and falls back to MadeSize; one cut earlier
    // counts as empty.
    int32_t Count = H.size() >= 4 ? I32(H.data()) : 0;
    int32_t ItemSize = H.size() >= 8 ? I32(H.data() + 4) : MadeSize;
    Node["Count"] = H.size() >= 4 ? Json(Count) : Json();
    Node["ItemSize"] = H.size() >= 8 ? Json(ItemSize) : Json();
    if (ItemSize < 1) {
      Problem(At, "array item size " + std::to_string(ItemSize) + " is impossible: read as empty");
      Count = 0;
      // The division into whole items below needs a size above zero.
      ItemSize = 1;
    }
    Count = std::max(Count, 0);
    // Multiplied in 64 bits: 65536 items of 65536 bytes make 4294967296, which 32 bits cannot
    // hold.
    const int64_t Claimed = int64_t{Count} * ItemSize;
    Json List = Json::array();
    if (Claimed >= std::numeric_limits<int32_t>::max()) {
      Problem(At, "array of " + std::to_string(Claimed) + " bytes is impossible: items not read");
      Node["Items"] = List;
      // The cursor stays behind the header, so bytes meant as items are read as what follows.
      return;
    }
    const auto Got = ReadUpTo(Claimed, "array items");
    // Only whole items are listed: 10 bytes at item size 4 give 2 items, and the last 2 bytes are
    // consumed unseen.
    const std::size_t Whole = Got.size() / static_cast<std::size_t>(ItemSize);
    // The typed forms read fixed widths, so an array with another item size is shown as hex
    // instead.
    if (Kind == Items::Ints && ItemSize != 4) Kind = Items::Raw;
    if (Kind == Items::Vectors && ItemSize != 12) Kind = Items::Raw;
    if (Kind == Items::Markers && ItemSize != kMarkerSize) Kind = Items::Raw;
    for (std::size_t I = 0; I < Whole; ++I) {
      const auto Item =
          Got.subspan(I * static_cast<std::size_t>(ItemSize), static_cast<std::size_t>(ItemSize));
      const Block B(Item);
      switch (Kind) {
        case Items::Raw:
          List.push_back(Hex(Item));
          break;
        case Items::Ints:
          List.push_back(I32(Item.data()));
          break;
        case Items::Vectors:
          List.push_back(B.Floats(0, 3));
          break;
        case Items::Markers:
          List.push_back(Marker(Item));
          break;
      }
    }
    Node["Items"] = List;
  }

  // Needs a whole item of kMarkerSize bytes, since the name length is read without a check; Array
  // makes sure of it.
  static Json Marker(std::span<const uint8_t> R) {
    const Block B(R);
    Json M;
    M["Position"] = B.Floats(0, 3);
    M["Center"] = B.Floats(12, 3);
    M["Scale"] = B.Floats(24, 3);
    M["Rotation"] = B.Floats(36, 3);
    M["Time"] = B.Float(48);
    // The name starts at byte 53 of 100, which leaves 47: a stored length of 200 is cut to 47 and
    // the last byte read is 99.
    const std::size_t Length = std::min<std::size_t>(R[52], 47);
    M["Name"] = Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(&R[53]), Length));
    return M;
  }

  void Container(Module M, Json& Node) {
    const int64_t At = Pos_;
    const auto H = ReadUpTo(4, "container count");
    int32_t Stored = H.size() == 4 ? I32(H.data()) : 0;
    Node["Count"] = H.size() == 4 ? Json(Stored) : Json();
    Stored = std::max(Stored, 0);
    // Every slot takes at least the 4 bytes of a null frame.
    if (Left() / 4 < Stored) {
      Problem(At, "the file ends inside the container: " + std::to_string(Stored) +
                      " slots need at least " + std::to_string(int64_t{Stored} * 4) + " bytes, " +
                      std::to_string(Left()) + " left");
      // With 1000 slots claimed and 10 bytes left, 2 are tried. This bounds the loop by the file's
      // size, not by the claim.
      Stored = static_cast<int32_t>(Left() / 4);
    }
    Json List = Json::array();
    for (int32_t I = 0; I < Stored; ++I) {
      // A slot may use up bytes that later slots were counted on; the list then ends short of
      // Count.
      if (I > 0 && AtEnd_) break;
      List.push_back(Object(M, "container slot " + std::to_string(I)));
    }
    Node["Items"] = List;
  }

  // The common start of lights and shapes, read before their own fields: nine floats and a flag
  // byte make the 37.
  void SceneObj(Module M, Json& Node) {
    const Block B(ReadUpTo(37, "scene object placement"));
    Node["Position"] = B.Floats(0, 3);
    Node["Center"] = B.Floats(12, 3);
    Node["RotX"] = B.Float(24);
    Node["RotY"] = B.Float(28);
    Node["RotZ"] = B.Float(32);
    Node["Flags"] = B.Byte(36);
    std::string Name = String("scene object name");
    // Cut only after String has consumed the full stored length, so the cursor stays in step, and
    // before the conversion, which can turn one byte into several.
    if (Name.size() > TSceneObj::kMaxNameLength) Name.resize(TSceneObj::kMaxNameLength);
    Node["Name"] = Cp1251ToUtf8(Name);
    // Any class may stand here, hence Object and not Typed.
    Node["Mover"] = Object(M, "scene object mover");
  }

  void Shape(Module M, Json& Node) {
    SceneObj(M, Node);
    Node["Vertices"] = Typed(M, "TShape.Vertices", "TVectorArray");
    Node["Normals"] = Typed(M, "TShape.Normals", "TVectorArray");
    Node["Facets"] = Typed(M, "TShape.Facets", "TContainer");
    // Four colours of 16 bytes, two floats and a vector of 12 make the 84.
    const Block B(ReadUpTo(84, "shape material"));
    Node["Ambient"] = B.Floats(0, 4);
    Node["Diffuse"] = B.Floats(16, 4);
    Node["Specular"] = B.Floats(32, 4);
    Node["Emission"] = B.Floats(48, 4);
    Node["Shininess"] = B.Float(64);
    Node["Opacity"] = B.Float(68);
    Node["Scale"] = B.Floats(72, 3);
  }

  void Camera(Json& Node) {
    const Block B(ReadUpTo(81, "camera block"));
    Node["Near"] = B.Float(0);
    Node["Far"] = B.Float(4);
    Node["FieldOfView"] = B.Float(8);
    Node["Position"] = B.Floats(12, 3);
    // Bytes 24 to 59, shown as hex and not interpreted.
    Node["Reserved"] = B.Raw(24, 36);
    Node["Aux"] = B.Floats(60, 3);
    Node["Width"] = B.Int(72);
    Node["Height"] = B.Int(76);
    Node["Flag"] = B.Byte(80);
  }

  // The path mover: its control point list (read by the plug-in), then Current, Next, Elapsed.
  void Path(Module M, Json& Node) {
    Node["Markers"] = MarkerList(M);
    const Block B(ReadUpTo(12, "path playback state"));
    Node["Current"] = B.Int(0);
    Node["Next"] = B.Int(4);
    Node["Elapsed"] = B.Float(8);
  }

  // The list frame, read as ReadObject reads it, with a TArray's items shown as control points.
  Json MarkerList(Module M) {
    // Repeats the steps of Object so that the items can be shown as control points; a change to
    // name, depth or registry handling there belongs here as well.
    const int64_t ListAt = Pos_;
    Json Node;
    Node["offset"] = ListAt;
    Node["end"] = ListAt;
    const std::string Name = String("path control point list");
    if (Name.empty()) {
      Node["class"] = nullptr;
      Node["end"] = Pos_;
      return Node;
    }
    Node["class"] = Cp1251ToUtf8(Name);
    int& D = Depth(M);
    ++D;
    if (D > kMaxObjectDepth || !Registered(M, Name)) {
      Node["note"] = "class not registered: payload not read";
      Problem(ListAt, "path control point list of class \"" + Cp1251ToUtf8(PrintableName(Name)) +
                          "\" cannot be made: its payload is read as what follows");
    } else if (Name == "TArray") {
      Array(Node, 1, Items::Markers);
      // A missing item size is null and differs too, so a cut header is also reported here.
      if (Node["ItemSize"] != kMarkerSize) {
        Problem(ListAt, "path control points of item size " + Node["ItemSize"].dump() +
                            " (a control point has " + std::to_string(kMarkerSize) + ")");
      }
    } else {
      // Still read in full, because the playback state follows it.
      Payload(M, Name, ListAt, Node);
      Problem(ListAt, "path control point list is a " + Cp1251ToUtf8(PrintableName(Name)) +
                          ", not a TArray");
    }
    --D;
    Node["end"] = Pos_;
    return Node;
  }

  std::span<const uint8_t> Bytes_;
  // Held by reference, so the function must outlive the walker.
  const IsRegisteredFn& HostRegistry_;
  // Stays between 0 and the size of Bytes_, on which the subspan in ReadUpTo relies.
  int64_t Pos_ = 0;
  // Once set it stays set, and the cursor is then at the end of the file.
  bool AtEnd_ = false;
  int HostDepth_ = 0;
  int PluginDepth_ = 0;
  // In the order they were noted, which need not be by offset: a wrong class is reported at its
  // frame's start, but after the problems inside that frame.
  std::vector<WalkProblem> Problems_;
};

// --- text ------------------------------------------------------------------------------------

bool IsFrame(const Json& J) { return J.is_object() && J.contains("class") && J.contains("offset"); }

std::string Scalar(const Json& V) {
  // Null is what Block gives for a field that the bytes did not reach.
  if (V.is_null()) return "(missing)";
  // Text from the file reaches a terminal: escaped by the rule of the core's messages.
  if (V.is_string()) return ShownUtf8(V.get<std::string>());
  if (V.is_number_float()) return FloatText(V.get<float>());
  return V.dump();
}

// Four numbers share one line, five get a line each. An empty array counts as flat and shows as
// "()".
bool Flat(const Json& A) {
  return A.is_array() && A.size() <= 4 &&
         std::all_of(A.begin(), A.end(), [](const Json& E) { return E.is_primitive(); });
}

std::string Inline(const Json& A) {
  std::string S = "(";
  for (std::size_t I = 0; I < A.size(); ++I) S += (I ? ", " : "") + Scalar(A[I]);
  return S + ")";
}

// Declared ahead because Member and Text call each other.
void Text(const Json& V, int Indent, std::string& Out);

// A null frame at the start of a file shows as "@0..4 null". The three keys must exist, since
// reading a const Json by key does not check for them.
void FrameHead(const Json& F, std::string& Out) {
  Out += "@" + std::to_string(F["offset"].get<int64_t>()) + ".." +
         std::to_string(F["end"].get<int64_t>()) + " ";
  Out += F["class"].is_null() ? "null" : PrintableName(F["class"].get<std::string>());
  if (F.contains("note")) Out += "  [" + F["note"].get<std::string>() + "]";
  Out += "\n";
}

void Member(const std::string& Key, const Json& V, int Indent, std::string& Out) {
  Out += std::string(static_cast<std::size_t>(Indent), ' ') + Key + ":";
  // Tested first, because a frame is an object as well and would otherwise lose its head line.
  if (IsFrame(V)) {
    Out += " ";
    FrameHead(V, Out);
    Text(V, Indent + 2, Out);
  } else if (V.is_array() && Flat(V)) {
    Out += " " + Inline(V) + "\n";
  } else if (V.is_array() || V.is_object()) {
    Out += V.empty() ? " (none)\n" : "\n";
    Text(V, Indent + 2, Out);
  } else {
    Out += " " + Scalar(V) + "\n";
  }
}

void Text(const Json& V, int Indent, std::string& Out) {
  if (V.is_array()) {
    for (std::size_t I = 0; I < V.size(); ++I)
      Member("[" + std::to_string(I) + "]", V[I], Indent, Out);
    return;
  }
  for (const auto& [Key, Field] : V.items()) {
    // FrameHead has already shown these four.
    if (IsFrame(V) && (Key == "offset" || Key == "end" || Key == "class" || Key == "note"))
      continue;
    Member(Key, Field, Indent, Out);
  }
}

}  // namespace

WalkResult WalkFrames(std::span<const uint8_t> Bytes, const IsRegisteredFn& HostRegistry) {
  return Walker(Bytes, HostRegistry).Run();
}

std::string WalkText(const Json& Root) {
  std::string Out;
  // The root has no key to stand behind, so its head is written here and its fields start two
  // spaces in.
  FrameHead(Root, Out);
  Text(Root, 2, Out);
  return Out;
}

}  // namespace kestrel
