// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of the fuzz targets: one small valid file per stored class, scenes
// that hold them, paths for the host, and texts with bounds for TextToNum. Beside each stored
// seed goes an offsets file that names its length and count fields, found by the walk of the
// stored forms, for the sweeps of the hardening tests. Run: make_corpus FUZZ_DIR (writes
// FUZZ_DIR/corpus/<target>/ and FUZZ_DIR/offsets/).
//
// Offsets file: one line per field, "<offset> <kind> <end>", in stream order. Kinds:
//   name      the length of an object frame's class name
//   string    the length of a stream string (a scene object's name)
//   count     an array's Count (its ItemSize follows at offset + 4)
//   itemsize  an array's ItemSize
//   slots     a container's Count
//   item      one array item (not a length field: offset .. end is the item)
// [offset, end) is the part of the stream a reader takes as a whole: a file that ends inside
// it loses all of it (a frame's class name, an array's header, an item). For a path's list the
// name's part runs to the end of the array header, since a list without its item size is
// refused.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrmPath.h"
#include "MemoryStream.h"
#include "Scene3D.h"
#include "Stored.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Notes every length and count field of written bytes as the walk of the stored forms meets it.
class FieldNotes : public kestrel::WalkHandler {
 public:
  std::string Out;
  long Problems = 0;

  void BeginFrame(const kestrel::FrameEvent& E) override {
    // A path's list is refused without its item size: the name's part runs to the end of the
    // array header.
    const bool List = E.Holder && E.Holder->Kind == kestrel::PartKind::List && !E.Class.empty();
    Note(E.Offset, "name", E.PayloadOffset + (List ? 8 : 0));
  }
  void Field(const kestrel::FieldEvent& E) override {
    if (E.IsText) Note(E.Offset, "string", E.Offset + 4);
  }
  void BeginArray(const kestrel::ArrayEvent& E) override {
    Note(E.Offset, "count", E.Offset + 8);
    Note(E.Offset + 4, "itemsize", E.Offset + 8);
  }
  void Items(const kestrel::ArrayEvent& E, int64_t First, std::span<const std::byte> B) override {
    const int64_t Size = E.ItemSize;
    for (int64_t I = 0; I * Size < static_cast<int64_t>(B.size()); ++I) {
      const int64_t At = E.Offset + 8 + (First + I) * Size;
      Note(At, "item", At + Size);
    }
  }
  void BeginSlots(const kestrel::SlotsEvent& E) override { Note(E.Offset, "slots", E.Offset + 4); }
  void Problem(const kestrel::ProblemEvent&) override { ++Problems; }

 private:
  void Note(int64_t At, const char* Kind, int64_t End) {
    Out += std::to_string(At) + " " + Kind + " " + std::to_string(End) + "\n";
  }
};

// The fields of one framed object, or throws when the bytes are not wholly of the known forms.
std::string Fields(const Bytes& B) {
  kestrel::MemoryReader In(B);
  TStoreFile F{In.File()};
  FieldNotes Notes;
  kestrel::WalkRules Rules;
  Rules.WholeFile = true;
  const kestrel::WalkOutcome R = kestrel::WalkObject(F, Notes, Rules);
  if (Notes.Problems > 0 || R.End != static_cast<int64_t>(B.size()))
    throw std::runtime_error("not a sound stored object");
  return Notes.Out;
}

void Put(const std::filesystem::path& File, const void* Data, std::size_t Size) {
  std::ofstream Out(File, std::ios::binary);
  Out.write(static_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  if (!Out) {
    std::perror(File.c_str());
    std::exit(1);
  }
}

// Writes Obj as the seed Name of each corpus directory, and its offsets file.
void Write(const std::vector<std::filesystem::path>& Dirs, const std::filesystem::path& Offsets,
           const std::string& Name, const TStoredObj* Obj) {
  const Bytes B = kestrel::SavedBytes(Obj);
  for (const auto& Dir : Dirs) Put(Dir / (Name + ".bin"), B.data(), B.size());
  try {
    const std::string Notes = Fields(B);
    Put(Offsets / (Name + ".txt"), Notes.data(), Notes.size());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", Name.c_str(), E.what());
    std::exit(1);
  }
}

// A TextToNum seed: the bounds, then the text.
void WriteText(const std::filesystem::path& Dir, const std::string& Name, float Min, float Max,
               const std::string& Text) {
  std::string B(8, '\0');
  std::memcpy(B.data(), &Min, 4);
  std::memcpy(B.data() + 4, &Max, 4);
  B += Text;
  Put(Dir / (Name + ".bin"), B.data(), B.size());
}

std::unique_ptr<TIntArray> Indices(std::initializer_list<int32_t> List) {
  auto A = std::make_unique<TIntArray>();
  for (int32_t I : List) A->Add(&I);
  return A;
}

std::unique_ptr<TVectorArray> Vectors(std::initializer_list<TVector3D> List) {
  auto A = std::make_unique<TVectorArray>();
  for (const TVector3D& V : List) A->Add(&V);
  return A;
}

std::unique_ptr<TFacet> Facet(std::initializer_list<int32_t> List, bool Flat) {
  auto F = std::make_unique<TFacet>();
  F->Indices = Indices(List);
  F->Normal = {0, 0, 1};
  F->Flat = Flat ? 1 : 0;
  return F;
}

std::unique_ptr<TShape> Square() {
  auto S = std::make_unique<TShape>();
  S->Name = "square";
  S->Position = {1, 2, 3};
  S->RotY = 30;
  S->Vertices = Vectors({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  S->Normals = Vectors({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  S->Facets = std::make_unique<TContainer>();
  S->Facets->SetCount(2);
  S->Facets->Items[0] = Facet({0, 1, 2}, true);
  S->Facets->Items[1] = Facet({0, 2, 3}, false);
  S->Diffuse = {0.8f, 0.2f, 0.2f, 1};
  S->Opacity = 1;
  S->Scale = {1, 1, 1};
  return S;
}

// A path of N points spread along X, each turning, scaling and named.
std::unique_ptr<TPath> Path(int N) {
  auto List = std::make_unique<TArray>(sizeof(TMarker));
  for (int I = 0; I < N; ++I) {
    TMarker M = DefaultMarker;
    M.Position = {static_cast<float>(I) * 2, 0, 0};
    M.Rotation = {0, static_cast<float>(I) * 90, 0};
    M.Scale = {1 + static_cast<float>(I), 1, 1};
    M.Time = static_cast<float>(I % 2) + 0.5f;
    M.NameLength = 1;
    M.Name[0] = static_cast<char>('A' + I);
    List->Add(&M);
  }
  return std::make_unique<TPath>(std::move(List));
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FUZZ_DIR\n");
    return 2;
  }
  RegisterCoreClasses();
  RegisterSceneClasses();
  RegisterStoredClass(PathRec);
  kestrel::AddStoredForm(PathForm());
  const std::filesystem::path Root = Argv[1];
  const auto Store = Root / "corpus" / "store", Host = Root / "corpus" / "host",
             Text = Root / "corpus" / "textnum", Offsets = Root / "offsets";
  for (const auto& Dir : {Store, Host, Text, Offsets}) std::filesystem::create_directories(Dir);
  // The host reads every class of the store as well.
  const std::vector<std::filesystem::path> Both{Store, Host}, HostOnly{Host};

  // The host's files: paths alone and a scene whose objects move.
  Write(HostOnly, Offsets, "path-2", Path(2).get());
  Write(HostOnly, Offsets, "path-4", Path(4).get());
  {
    TScene Moving;
    auto Objects = std::make_unique<TContainer>();
    Objects->SetCount(2);
    auto Shape = Square();
    Shape->Mover = Path(3);
    auto Lamp = std::make_unique<TLight>();
    Lamp->Mover = Path(2);
    Objects->Items[0] = std::move(Shape);
    Objects->Items[1] = std::move(Lamp);
    Moving.First = std::move(Objects);
    Moving.Second = std::make_unique<TCamera>();
    Write(HostOnly, Offsets, "moving-scene", &Moving);
  }

  Write(Both, Offsets, "null", nullptr);
  Write(Both, Offsets, "int-array", Indices({1, 2, 3}).get());
  Write(Both, Offsets, "empty-array", std::make_unique<TArray>(100).get());
  Write(Both, Offsets, "vector-array", Vectors({{1, 2, 3}, {-1, 0.5f, 1e30f}}).get());
  Write(Both, Offsets, "facet", Facet({0, 1, 2}, true).get());
  Write(Both, Offsets, "shape", Square().get());
  auto Light = std::make_unique<TLight>();
  Light->Name = "light";
  Light->LightParams[0] = 1;
  Write(Both, Offsets, "light", Light.get());
  Write(Both, Offsets, "camera", std::make_unique<TCamera>().get());

  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(3);
  Objects->Items[0] = Square();
  Objects->Items[1] = std::move(Light);
  Write(Both, Offsets, "container", Objects.get());
  TScene Scene;
  Scene.First = std::move(Objects);
  Scene.Second = std::make_unique<TCamera>();
  Write(Both, Offsets, "scene", &Scene);

  // TextToNum: the control point dialog's bounds, numbers of every form and texts that are
  // none, and bounds that are not numbers or not in order.
  const float Inf = std::numeric_limits<float>::infinity();
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Seed {
    const char* Name;
    float Min, Max;
    const char* Text;
  };
  const Seed Texts[] = {
      {"position", -1000, 1000, "1.5"},
      {"spaces", -1000, 1000, "   12"},
      {"exponent", -1000, 1000, "+7.5E1"},
      {"dot", 0.1f, 100, "."},
      {"fraction", -3600, 3600, "-.5e+1"},
      {"long", 0, 1000, "0.000000000000000000000000000000000000000000001401298464324817"},
      {"overflow", -1000, 1000, "1e39"},
      {"huge-exponent", -1000, 1000, "1e99999999999999999999"},
      {"comma", -1000, 1000, "1,5"},
      {"bare-exponent", -1000, 1000, "1e+"},
      {"trailing-blank", 0, 1000, "12 "},
      {"wide", -Inf, Inf, "-340282346638528859811704183484516925440"},
      {"nan-bounds", NaN, NaN, "7"},
      {"reversed", 10, -10, "0"},
  };
  for (const Seed& T : Texts) WriteText(Text, T.Name, T.Min, T.Max, T.Text);
  return 0;
}
