// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. dump: every frame, field, offset and problem of a stored file, as text
// and as JSON.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

using HostDump = HostTest;

TEST_F(HostDump, ShowsEveryFrameAtItsOffset) {
  const EveryClass E = EveryClassFile();
  WriteBytes(Dir / "all.k3d", E.B);
  const Outcome R = H({"dump", "all.k3d", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const Json D = Json::parse(R.Out);
  const Json& Root = D["root"];
  const Json& Objects = Root["First"];
  const Json& Shape = Objects["Items"][0];
  struct Case {
    std::string Frame;
    const Json& Node;
    std::string Class;
  };
  const Case Cases[] = {
      {"scene", Root, "TScene"},
      {"objects", Objects, "TContainer"},
      {"shape", Shape, "TShape"},
      {"path", Shape["Mover"], "TPath"},
      {"markers", Shape["Mover"]["Markers"], "TArray"},
      {"vertices", Shape["Vertices"], "TVectorArray"},
      {"facets", Shape["Facets"], "TContainer"},
      {"facet", Shape["Facets"]["Items"][0], "TFacet"},
      {"indices", Shape["Facets"]["Items"][0]["Indices"], "TIntArray"},
      {"light", Objects["Items"][1], "TLight"},
      {"array", Objects["Items"][3], "TArray"},
      {"empty scene", Objects["Items"][4], "TScene"},
      {"camera", Root["Second"], "TCamera"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Node["offset"], E.At.at(C.Frame)) << C.Frame;
    EXPECT_EQ(C.Node["class"], C.Class) << C.Frame;
  }
  EXPECT_TRUE(Objects["Items"][2]["class"].is_null());
  EXPECT_EQ(Objects["Items"][2]["offset"], E.At.at("null"));
  EXPECT_EQ(Root["end"], E.B.size());
  // Stored fields, names in UTF-8.
  EXPECT_EQ(Shape["Name"], "Ящик");
  EXPECT_EQ(Shape["Flags"], 0x82);
  EXPECT_EQ(Shape["Mover"]["Markers"]["Items"][1]["Name"], "Точка");
  EXPECT_EQ(Shape["Mover"]["Current"], 1);
  EXPECT_EQ(Shape["Mover"]["Elapsed"], 0.25);
  EXPECT_EQ(Shape["Facets"]["Items"][0]["Indices"]["Items"], Json::parse("[0, 1, 2]"));
  EXPECT_EQ(Shape["Opacity"], 0.75);
  EXPECT_EQ(Root["Second"]["Width"], 800);
  EXPECT_EQ(Root["Second"]["Flag"], 7);
  EXPECT_TRUE(D["errors"].empty());
  EXPECT_TRUE(D["problems"].empty());

  // The text form names the same frames at the same offsets.
  const Outcome T = H({"dump", "all.k3d"});
  ASSERT_EQ(T.Code, 0) << T.Err;
  EXPECT_TRUE(Contains(T.Out, "@0.." + std::to_string(E.B.size()) + " TScene")) << T.Out;
  EXPECT_TRUE(Contains(T.Out, "Mover: @" + std::to_string(E.At.at("path")) + "..")) << T.Out;
  EXPECT_TRUE(Contains(T.Out, "Name: Ящик")) << T.Out;
}

TEST_F(HostDump, ListsTheReadErrorsOfATruncatedFile) {
  const EveryClass E = EveryClassFile();
  const std::string ReadError = "Ошибка чтения файла";
  struct Case {
    std::string Where;
    std::size_t Keep;  // bytes left of the file
  };
  const Case Cases[] = {
      {"inside the first class name", 7},
      {"after the container count", E.At.at("shape")},
      {"inside the shape's name", E.At.at("shape") + 10 + 37 + 4 + 3},
      {"inside the control points", E.At.at("markers") + 10 + 8 + 150},
      {"inside the indices", E.At.at("indices") + 13 + 8 + 6},
      {"inside the light's parameters", E.At.at("null") - 5},
      {"inside the camera", E.B.size() - 1},
  };
  for (const Case& C : Cases) {
    const Bytes Cut(E.B.begin(), E.B.begin() + static_cast<std::ptrdiff_t>(C.Keep));
    WriteBytes(Dir / "cut.k3d", Cut);
    const Outcome R = H({"dump", "cut.k3d", "--json"});
    EXPECT_EQ(R.Code, 1) << C.Where;
    EXPECT_TRUE(Contains(R.Err, "cut.k3d")) << C.Where << ": " << R.Err;
    const Json D = Json::parse(R.Out);
    ASSERT_FALSE(D["errors"].empty()) << C.Where;
    EXPECT_EQ(D["errors"][0], ReadError) << C.Where;
    for (const Json& M : D["errors"])
      EXPECT_TRUE(M == ReadError || Contains(M.get<std::string>(), "незарегистрированного"))
          << C.Where << ": " << M;
    ASSERT_FALSE(D["problems"].empty()) << C.Where;
    EXPECT_TRUE(Contains(D["problems"][0]["text"], "the file ends inside")) << C.Where;
    EXPECT_LE(D["problems"][0]["offset"].get<std::size_t>(), C.Keep) << C.Where;
    EXPECT_EQ(D["root"]["offset"], 0);
    EXPECT_EQ(ReadBytes(Dir / "cut.k3d"), Cut) << "dump writes nothing";
  }
}

TEST_F(HostDump, NamesNormalisedFields) {
  Stream S;
  S.Frame("TScene").Frame("TContainer").I32(2);
  const std::size_t Light = S.B.size();
  S.Frame("TLight");
  S.Vec(0, 0, 0).Vec(0, 0, 0).F32(0).F32(0).F32(0).U8(0);
  const std::size_t Name = S.B.size();
  S.I32(-5);  // a negative name length: read as the empty name
  S.Null().Raw(Bytes(72, 0));
  const std::size_t Slot = S.B.size();
  S.I32(-1);  // a negative class name length: read as a null frame
  S.Null();
  WriteBytes(Dir / "n.k3d", S.B);

  const Outcome D = H({"dump", "n.k3d", "--json"});
  ASSERT_EQ(D.Code, 0) << "normalised is not damaged: " << D.Err;
  const Json J = Json::parse(D.Out);
  EXPECT_TRUE(J["problems"].empty());
  ASSERT_EQ(J["normalised"].size(), 2u) << J["normalised"].dump();
  EXPECT_EQ(J["normalised"][0]["offset"], Name);
  EXPECT_EQ(J["normalised"][0]["field"], "Name");
  EXPECT_EQ(J["normalised"][1]["offset"], Slot);
  EXPECT_EQ(J["root"]["First"]["Items"][0]["offset"], Light);
  EXPECT_EQ(J["root"]["First"]["Items"][0]["Name"], "");
  EXPECT_TRUE(J["root"]["First"]["Items"][1]["class"].is_null());
  const Outcome T = H({"dump", "n.k3d"});
  EXPECT_TRUE(Contains(T.Out, "normalised: 2\n  at byte " + std::to_string(Name) + ": Name: "))
      << T.Out;

  // The other commands take the file; resave writes the lengths as 0, as Save does.
  EXPECT_EQ(H({"play", "n.k3d"}).Code, 0);
  ASSERT_EQ(H({"resave", "n.k3d", "copy.k3d"}).Code, 0);
  Bytes Want = S.B;
  for (const std::size_t At : {Name, Slot}) std::fill_n(Want.begin() + static_cast<long>(At), 4, 0);
  EXPECT_EQ(ReadBytes(Dir / "copy.k3d"), Want);
}

// The text form is written as the walk goes, and holds what the JSON form holds: every frame
// with its offsets and class, every field value.
TEST_F(HostDump, TextAndJsonShowTheSameTree) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const EveryClass E = EveryClassFile();
  WriteBytes(Dir / "all.k3d", E.B);
  for (const std::string File : {"all.k3d", "out/demo.k3d"}) {
    const Outcome J = H({"dump", File, "--json"});
    const Outcome T = H({"dump", File});
    ASSERT_EQ(J.Code, 0) << J.Err;
    ASSERT_EQ(T.Code, 0) << T.Err;
    const Json D = Json::parse(J.Out);
    std::size_t Frames = 0;
    std::function<void(const Json&)> Visit = [&](const Json& Node) {
      if (Node.is_object() && Node.contains("offset") && Node.contains("class")) {
        ++Frames;
        const std::string Range = std::string("@")
                                      .append(std::to_string(Node["offset"].get<int64_t>()))
                                      .append("..")
                                      .append(std::to_string(Node["end"].get<int64_t>()))
                                      .append(" ");
        const std::string Class =
            Node["class"].is_null() ? "null" : Node["class"].get<std::string>();
        EXPECT_TRUE(Contains(T.Out, Range + Class)) << File << ": " << Range << Class;
      }
      if (Node.is_structured())
        for (const Json& Child : Node) Visit(Child);
    };
    Visit(D["root"]);
    EXPECT_GT(Frames, 10u) << File;
    EXPECT_TRUE(Contains(T.Out, "holds:  " + D["holds"].get<std::string>())) << T.Out;
  }
}

// Every number comes out as it is stored, in JSON and as text: integers across the widths of
// their digits and both signs, and floats whole or not, small or large, of either sign.
TEST_F(HostDump, WritesEveryNumberAsStored) {
  const int32_t Ints[] = {0,         1,          9,         10,         99,        100,
                          999,       1000,       9999,      10000,      99999999,  100000000,
                          999999999, 1000000000, INT32_MAX, -1,         -9,        -10,
                          -999,      -1000,      -1000000,  -999999999, INT32_MIN, 123456789};
  const float Floats[] = {0.0f,   -0.0f,    1.0f,      9.0f,     10.0f,     99.0f,
                          100.0f, 999.0f,   1000.0f,   99999.0f, 100000.0f, 16777216.0f,
                          -1.0f,  -1000.0f, -99999.0f, 0.5f,     -0.25f,    1.1f,
                          1e-38f, 3.4e38f,  -3.4e38f,  1e-45f,   12345.5f,  0.1f};
  constexpr int32_t kInts = std::size(Ints), kVectors = std::size(Floats) / 3;
  Stream S;
  S.Frame("TScene").Frame("TContainer").I32(2);
  S.Frame("TIntArray").I32(kInts).I32(4);
  for (const int32_t V : Ints) S.I32(V);
  S.Frame("TVectorArray").I32(kVectors).I32(12);
  for (const float V : Floats) S.F32(V);
  S.Null();
  WriteBytes(Dir / "numbers.k3d", S.B);

  const Outcome J = H({"dump", "numbers.k3d", "--json"});
  const Json D = Json::parse(J.Out);
  const Json& Items = D["root"]["First"]["Items"];
  ASSERT_EQ(Items.size(), 2u) << J.Out;
  const Json& IntItems = Items[0]["Items"];
  ASSERT_EQ(IntItems.size(), std::size(Ints)) << J.Out;
  for (std::size_t I = 0; I < std::size(Ints); ++I)
    EXPECT_EQ(IntItems[I].get<int64_t>(), Ints[I]) << "item " << I << " of " << J.Out;
  const Json& Vectors = Items[1]["Items"];
  ASSERT_EQ(Vectors.size(), static_cast<std::size_t>(kVectors)) << J.Out;
  const Outcome T = H({"dump", "numbers.k3d"});
  for (std::size_t I = 0; I < std::size(Floats); ++I) {
    const Json& V = Vectors[I / 3][I % 3];
    ASSERT_TRUE(V.is_number()) << "float " << I << " of " << J.Out;
    const float Back = V.get<float>();
    EXPECT_EQ(Back, Floats[I]) << "float " << I;  // -0 reads back as 0: its sign is in the text
  }
  // As text, each in the shortest form that reads back as it was stored.
  const auto Shortest = [](auto V) {
    char B[32];
    return std::string(B, std::to_chars(B, B + sizeof B, V).ptr);
  };
  for (std::size_t I = 0; I < std::size(Ints); ++I)
    EXPECT_TRUE(Contains(T.Out, "[" + std::to_string(I) + "]: " + Shortest(Ints[I]) + "\n"))
        << Ints[I] << " in " << T.Out;
  for (int32_t I = 0; I < kVectors; ++I)
    EXPECT_TRUE(Contains(T.Out, "[" + std::to_string(I) + "]: (" + Shortest(Floats[3 * I]) + ", " +
                                    Shortest(Floats[3 * I + 1]) + ", " +
                                    Shortest(Floats[3 * I + 2]) + ")\n"))
        << "vector " << I << " in " << T.Out;
}

// A light of its own, as the scene stores one: placed, no mover, its 72 bytes of parameters.
Stream& Light(Stream& S, const std::string& Name) {
  S.Frame("TLight");
  Placement(S, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, Name);
  return S.Null().Raw(Bytes(72, 0));
}

// What a file holds is told in the same words by dump, as text and as JSON, and by every other
// command that refuses a file that is no scene.
TEST_F(HostDump, TellsWhatAFileHoldsAsTheOtherCommandsDo) {
  struct Case {
    std::string What;  // as it is to be told
    Bytes File;
  };
  std::vector<Case> Cases;
  {
    Stream S;
    Light(S.Frame("TScene"), "L").Null();
    Cases.push_back({"a TScene whose First is a TLight \"L\"", S.B});
  }
  {
    Stream S;
    Light(Light(S.Frame("TScene"), "L"), "M");
    Cases.push_back({"a TScene whose First is a TLight \"L\" and a TLight \"M\"", S.B});
  }
  {
    Stream S;
    S.Frame("TScene").Null().Null();
    Cases.push_back({"a TScene whose First is nothing (a null frame)", S.B});
  }
  {
    Stream S;
    Light(S.Frame("TScene").Frame("TScene").Frame("TContainer").I32(0).Null(), "in");
    Cases.push_back({"a TScene whose First is a TScene of 0 objects and a TLight \"in\"", S.B});
  }
  {
    Stream S;
    Light(S, "alone");
    Cases.push_back({"a TLight \"alone\"", S.B});
  }
  for (const Case& C : Cases) {
    WriteBytes(Dir / "f.k3d", C.File);
    const Outcome T = H({"dump", "f.k3d"});
    const Outcome J = H({"dump", "f.k3d", "--json"});
    const Outcome Play = H({"play", "f.k3d"});
    EXPECT_EQ(T.Code, 0) << C.What << ": " << T.Err;
    EXPECT_TRUE(Contains(T.Out, "holds:  " + C.What + "\n")) << C.What << ":\n" << T.Out;
    EXPECT_EQ(Json::parse(J.Out)["holds"], C.What) << J.Out;
    EXPECT_EQ(Play.Code, 1) << C.What;
    EXPECT_TRUE(Contains(Play.Err, "f.k3d: not a scene: it holds " + C.What + ", where"))
        << C.What << ": " << Play.Err;
  }
}

// A name that JSON has to escape is escaped alike wherever dump --json writes it: in the tree
// and in what the file holds.
TEST_F(HostDump, JsonEscapesANameAlikeInEveryField) {
  for (const std::string Name : {"a\nb", "tab\there", "\"quoted\"", "back\\slash", "bell\x07"}) {
    Stream S;
    Light(S.Frame("TScene"), Name).Null();
    WriteBytes(Dir / "f.k3d", S.B);
    const std::string Holds = "a TScene whose First is a TLight \"" + Name + "\"";
    // Lines put no blank after a key; the indented layout puts one.
    for (const auto& [Layout, AfterKey] :
         {std::pair<std::vector<std::string>, std::string>{{}, ":"}, {{"--indented"}, ": "}}) {
      std::vector<std::string> Args = {"dump", "f.k3d", "--json"};
      Args.insert(Args.end(), Layout.begin(), Layout.end());
      const Outcome J = H(Args);
      ASSERT_EQ(J.Code, 0) << J.Err;
      const Json D = Json::parse(J.Out);
      EXPECT_EQ(D["root"]["First"]["Name"], Name) << J.Out;
      EXPECT_EQ(D["holds"], Holds) << J.Out;
      // Escaped as JSON's own writer escapes them, both the same way.
      EXPECT_TRUE(Contains(J.Out, "\"Name\"" + AfterKey + Json(Name).dump())) << J.Out;
      EXPECT_TRUE(Contains(J.Out, "\"holds\"" + AfterKey + Json(Holds).dump())) << J.Out;
    }
  }
}

// The lines of Text.
std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  return Lines;
}

// dump --json writes a line for each member of the outer object and for each frame, indented
// by two, and nothing else on lines of its own; --indented writes the same JSON indented by two
// at every level, a member or element a line.
TEST_F(HostDump, JsonComesInLinesOrIndented) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Outcome Lines = H({"dump", "out/demo.k3d", "--json"});
  const Outcome Indented = H({"dump", "out/demo.k3d", "--json", "--indented"});
  ASSERT_EQ(Lines.Code, 0) << Lines.Err;
  ASSERT_EQ(Indented.Code, 0) << Indented.Err;
  const Json D = Json::parse(Lines.Out);
  EXPECT_EQ(D, Json::parse(Indented.Out));

  std::size_t Frames = 0;
  std::function<void(const Json&)> Count = [&](const Json& Node) {
    if (Node.is_object() && Node.contains("offset") && Node.contains("class")) ++Frames;
    if (Node.is_structured())
      for (const Json& Child : Node) Count(Child);
  };
  Count(D["root"]);
  const std::vector<std::string> L = LinesOf(Lines.Out);
  ASSERT_GE(L.size(), 2u);
  EXPECT_EQ(L.front(), "{");
  EXPECT_EQ(L.back(), "}");
  std::size_t FrameLines = 0, Members = 0;
  for (std::size_t I = 1; I + 1 < L.size(); ++I) {
    ASSERT_EQ(L[I].compare(0, 2, "  "), 0) << L[I];
    EXPECT_NE(L[I][2], ' ') << "one level of indentation: " << L[I];
    if (L[I].find("{\"offset\":") != std::string::npos) ++FrameLines;
    if (L[I][2] == '"') ++Members;
  }
  EXPECT_EQ(FrameLines, Frames) << "each frame begins a line of its own";
  EXPECT_GE(Members, D.size()) << "each member of the outer object begins a line";
  EXPECT_GT(Frames, 10u);

  // The indented layout: a member or an element a line, nested levels two blanks deeper.
  const std::vector<std::string> I = LinesOf(Indented.Out);
  EXPECT_GT(I.size(), L.size());
  EXPECT_TRUE(std::any_of(I.begin(), I.end(), [](const std::string& Line) {
    return Line.compare(0, 10, "          ") == 0;
  })) << Indented.Out;
  EXPECT_TRUE(Contains(Indented.Out, "\n  \"root\": {\n    \"offset\": 0,\n    \"class\": "))
      << Indented.Out;
  EXPECT_EQ(H({"dump", "out/demo.k3d", "--indented"}).Code, 2) << "--indented is for --json";
}

// Writes Before, a stream string of Length bytes C, then After, to P, a block at a time: the
// test holds no more of it (a child's peak memory counts what its parent held before).
void WriteLongText(const fs::path& P, const Stream& Before, int32_t Length, char C,
                   const Stream& After) {
  std::ofstream Out(P, std::ios::binary);
  Stream Head = Before;
  Head.I32(Length);
  Out.write(reinterpret_cast<const char*>(Head.B.data()),
            static_cast<std::streamsize>(Head.B.size()));
  const std::string Block(1 << 20, C);
  for (int32_t Left = Length; Left > 0; Left -= static_cast<int32_t>(Block.size()))
    Out.write(Block.data(),
              std::min<std::streamsize>(Left, static_cast<std::streamsize>(Block.size())));
  Out.write(reinterpret_cast<const char*>(After.B.data()),
            static_cast<std::streamsize>(After.B.size()));
}

// A text of any length costs dump no more memory: a class name is shown by its first 256 bytes
// and its length, a field's text by what the loader keeps of it (its cap), and the peak memory
// of either stays that of a small file.
TEST_F(HostDump, ShowsALongTextByItsStartAndLength) {
  constexpr int32_t kLong = 100 << 20;
  Stream Small;
  Light(Small.Frame("TScene"), "lamp").Null();
  WriteBytes(Dir / "small.k3d", Small.B);
  const long Flat = H({"dump", "small.k3d", "--json"}).PeakKiB;
  ASSERT_GT(Flat, 0);

  WriteLongText(Dir / "class.k3d", {}, kLong, 'T', {});
  // A light whose name is the long text (Placement, but for the name).
  Stream Placed;
  Placed.Frame("TScene").Frame("TLight").Vec(0, 0, 0).Vec(0, 0, 0).F32(0).F32(0).F32(0).U8(0);
  Stream Rest;
  Rest.Null().Raw(Bytes(72, 0)).Null();
  WriteLongText(Dir / "name.k3d", Placed, kLong, 'N', Rest);

  const std::string Start(256, 'T');
  const Outcome Text = H({"dump", "class.k3d"});
  EXPECT_EQ(Text.Code, 1) << "no class has that name";
  EXPECT_TRUE(
      Contains(Text.Out, "@0..104857604 " + Start + "… (104857600 bytes)  [class not registered"))
      << Text.Out.substr(0, 2000);
  EXPECT_FALSE(Contains(Text.Out, Start + "T")) << "no more than the start";
  for (const std::vector<std::string>& Layout : {std::vector<std::string>{}, {"--indented"}}) {
    std::vector<std::string> Args = {"dump", "class.k3d", "--json"};
    Args.insert(Args.end(), Layout.begin(), Layout.end());
    const Outcome J = H(Args);
    EXPECT_EQ(J.Code, 1);
    const Json D = Json::parse(J.Out);
    EXPECT_EQ(D["root"]["class"], (Json{{"start", Start}, {"bytes", kLong}})) << J.Out;
    EXPECT_EQ(D["root"]["end"], 4 + kLong);
    EXPECT_LT(J.PeakKiB, Flat + 32 * 1024) << "small file " << Flat << " KiB";
  }
  EXPECT_LT(Text.PeakKiB, Flat + 32 * 1024) << "small file " << Flat << " KiB";

  const Outcome Name = H({"dump", "name.k3d", "--json"});
  ASSERT_EQ(Name.Code, 0) << Name.Err;
  const Json D = Json::parse(Name.Out);
  EXPECT_EQ(D["root"]["First"]["Name"], std::string(255, 'N')) << "cut to its cap, as loaded";
  ASSERT_EQ(D["normalised"].size(), 1u) << Name.Out.substr(0, 2000);
  EXPECT_EQ(D["normalised"][0]["field"], "Name");
  EXPECT_LT(Name.PeakKiB, Flat + 32 * 1024) << "small file " << Flat << " KiB";
}

}  // namespace
