// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. Standard input and output, pipes, and text from files on the terminal.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

// --- input, output and messages --------------------------------------------------------------

using HostIo = HostTest;

// Whatever a command prints counts here, so resave to a file, render and demo, whose results are
// files, must also exit with 1 when standard output cannot take their text.
TEST_F(HostIo, EveryCommandThatWritesDataChecksItsOutput) {
  // On Linux each write to /dev/full fails with ENOSPC; a system without that device has nothing
  // to provoke the error with.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const std::vector<std::vector<std::string>> Commands = {
      {"dump", "out/demo.k3d"},
      {"dump", "out/demo.k3d", "--json"},
      {"play", "out/demo.k3d"},
      {"play", "out/demo.k3d", "--format", "json"},
      {"play", "out/demo.k3d", "--frames", "100000"},
      {"resave", "out/demo.k3d", "copy.k3d"},
      {"resave", "out/demo.k3d", "-"},
      {"render", "out/demo.k3d", "--out", "r", "--frames", "1"},
      {"demo", "--out", "again"},
      {"--help"},
  };
  for (const auto& Args : Commands) {
    const Outcome R = H(Args, {.In = {}, .Out = "/dev/full"});
    EXPECT_EQ(R.Code, 1) << Args[0] << ": " << R.Err;
    // Told once, with the system's reason, however much more was written after it failed.
    EXPECT_EQ(R.Err, "kestrel-host: cannot write to standard output: " +
                         std::string(std::strerror(ENOSPC)) + "\n")
        << Args[0];
  }
}

TEST_F(HostIo, StandardInputIsAFileOfItsOwn) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"play", "X", "--format", "csv"}, {"dump", "X", "--json"}}) {
    std::vector<std::string> FromFile = Args, FromStdin = Args;
    // Index 1 holds the X that stands for the scene argument, so it must stay second in both lists
    // above.
    FromFile[1] = "out/demo.k3d";
    FromStdin[1] = "-";
    const Outcome A = H(FromFile);
    const Outcome B = H(FromStdin, {.In = Dir / "out/demo.k3d", .Out = {}});
    ASSERT_EQ(B.Code, 0) << B.Err;
    if (Args[0] == "play") {
      EXPECT_EQ(B.Out, A.Out);
    } else {
      // dump names its source in the JSON, so the whole texts differ and only the tree under root
      // can be compared.
      Json Ja = Json::parse(A.Out), Jb = Json::parse(B.Out);
      EXPECT_EQ(Jb["file"], "-");
      EXPECT_EQ(Jb["root"], Ja["root"]);
    }
  }
  // resave as a filter: standard input to standard output.
  const Outcome Filter = H({"resave", "-", "-"}, {.In = Dir / "out/demo.k3d", .Out = {}});
  ASSERT_EQ(Filter.Code, 0) << Filter.Err;
  // Equal bytes also show that resave puts nothing but the scene on standard output.
  EXPECT_EQ(Filter.Out, Slurp(Dir / "out/demo.k3d"));
  // A little-endian length of 3 followed by a single letter: the class name breaks off, and
  // reading must fail rather than accept a short name.
  WriteBytes(Dir / "cut.k3d", Bytes{3, 0, 0, 0, 'T'});
  const Outcome Cut = H({"play", "-"}, {.In = Dir / "cut.k3d", .Out = {}});
  EXPECT_EQ(Cut.Code, 1);
  EXPECT_TRUE(Contains(Cut.Err, "standard input: damaged scene file")) << Cut.Err;
  // Zero bytes get a message of their own instead of the one for a damaged file.
  WriteBytes(Dir / "none", {});
  EXPECT_TRUE(Contains(H({"dump", "-"}, {.In = Dir / "none", .Out = {}}).Err,
                       "standard input: the file is empty"));
}

// Standard input as a pipe: read as it comes, in one pass; dump still tells every offset.
TEST_F(HostIo, APipeIsReadAsItComes) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  const Bytes Scene = ReadBytes(Dir / "out/demo.k3d");
  Bytes Longer = Scene;
  Longer.insert(Longer.end(), {7, 7});
  WriteBytes(Dir / "longer.k3d", Longer);
  // With an item size of 50, PathScene uses the two empty points only for their count and writes 2
  // x 50 = 100 zero bytes in their place.
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  // Through cat, so that the host's standard input is a pipe.
  const auto Piped = [&](const std::string& File, const std::string& Args) {
    // The single quotes keep a path with spaces one word for the shell. Both outputs go to files
    // because std::system captures nothing.
    const std::string Command = "cat '" + P(File) + "' | '" KESTREL_HOST_EXE "' --plugin '" +
                                KESTREL_PLUGIN_SO "' " + Args + " >'" + P("out.txt") + "' 2>'" +
                                P("err.txt") + "'";
    // The status of a pipeline is that of its last command, here the host and not cat; -1 marks a
    // shell that did not exit normally.
    const int Status = std::system(Command.c_str());
    Outcome R;
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = Slurp(Dir / "out.txt");
    R.Err = Slurp(Dir / "err.txt");
    return R;
  };
  const Outcome Play = Piped("out/demo.k3d", "play - --frames 1 --format csv");
  EXPECT_EQ(Play.Code, 0) << Play.Err;
  EXPECT_EQ(Play.Out, H({"play", "out/demo.k3d", "--frames", "1", "--format", "csv"}).Out);
  const Outcome Tail = Piped("longer.k3d", "play -");
  EXPECT_EQ(Tail.Code, 1);
  EXPECT_TRUE(Contains(Tail.Err, "2 bytes follow the object")) << Tail.Err;
  const Outcome Points = Piped("points.k3d", "resave - copy.k3d");
  EXPECT_EQ(Points.Code, 1);
  EXPECT_TRUE(Contains(Points.Err, "Неверный размер элемента массива 50")) << Points.Err;
  EXPECT_FALSE(fs::exists(Dir / "copy.k3d"));
  const Outcome Dump = Piped("longer.k3d", "dump --json -");
  EXPECT_EQ(Dump.Code, 1);
  // The trailing bytes make dump exit with 1, yet standard output must still hold a complete JSON
  // document.
  const Json J = Json::parse(Dump.Out);
  // The three figures fit together: size is the end of root plus the 2 trailing bytes.
  EXPECT_EQ(J["root"]["end"], Scene.size());
  EXPECT_EQ(J["size"], Longer.size());
  EXPECT_EQ(J["trailing"], 2);
  EXPECT_EQ(J["root"], Json::parse(H({"dump", "out/demo.k3d", "--json"}).Out)["root"]);
}

TEST_F(HostIo, TextFromAFileReachesTheTerminalEscaped) {
  const std::string Name = "a\nb\r\x1b[31mred\x07\\";
  // The backslash is escaped too, as \x5C, so a name that literally spells \x0A cannot be taken
  // for one with a line break.
  const std::string Shown = "a\\x0Ab\\x0D\\x1B[31mred\\x07\\x5C";
  WriteBytes(Dir / "s.k3d", SmallScene(Name));
  const Outcome Play = H({"play", "s.k3d", "--frames", "1"});
  ASSERT_EQ(Play.Code, 0) << Play.Err;
  EXPECT_TRUE(Contains(Play.Out, "[0] " + Shown + ": position")) << Play.Out;
  const Outcome Dump = H({"dump", "s.k3d"});
  ASSERT_EQ(Dump.Code, 0) << Dump.Err;
  EXPECT_TRUE(Contains(Dump.Out, "Name: " + Shown + "\n")) << Dump.Out;
  for (const std::string& Out : {Play.Out, Dump.Out}) {
    // Line feed is left out of this search because the output ends its own lines with it.
    EXPECT_EQ(Out.find_first_of("\r\x1b\x07"), std::string::npos);
  }
  // The data formats carry the name whole, in their own quoting.
  const Outcome Json1 = H({"play", "s.k3d", "--frames", "1", "--format", "json"});
  EXPECT_EQ(Json::parse(Json1.Out)["frames"][0]["objects"][0]["name"], Name);
  // An unknown class of a long and hostile name: the problem line is cut and escaped as the
  // core's own message is.
  Stream Odd;
  // The name has 101 bytes, 100 letters and an escape character. The message keeps the first 64
  // and adds three dots, so the escape character falls in the part cut off.
  Odd.Frame("TScene").Frame(std::string(100, 'Z') + "\x1b").Null();
  WriteBytes(Dir / "odd.k3d", Odd.B);
  const Outcome O = H({"dump", "odd.k3d"});
  EXPECT_EQ(O.Code, 1);
  EXPECT_EQ((O.Out + O.Err).find('\x1b'), std::string::npos) << O.Out << O.Err;
  EXPECT_TRUE(Contains(O.Err, "\"" + std::string(64, 'Z') + "...\"")) << O.Err;
  // Escaped once, where the message is made.
  Stream Esc;
  // This name is short enough to be shown whole, so the escaped form itself must appear in both
  // outputs.
  Esc.Frame("TScene").Frame("T\x1bX").Null();
  WriteBytes(Dir / "esc.k3d", Esc.B);
  const Outcome E = H({"dump", "esc.k3d"});
  EXPECT_TRUE(Contains(E.Out, "T\\x1BX")) << E.Out;
  EXPECT_TRUE(Contains(E.Err, "\"T\\x1BX\"")) << E.Err;
  // A second pass would turn the backslash of \x1B into \x5C and give \x5Cx1B, which this search
  // would find.
  EXPECT_FALSE(Contains(E.Out + E.Err, "\\x5Cx")) << "not escaped twice: " << E.Err;
}

}  // namespace
