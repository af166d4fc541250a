// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. The command line itself: its conventions, finding and opening the
// plug-in, the manual page.
#include "HostFixture.h"
#include "host/files/FindPlugin.h"

namespace {

using namespace kestrel::test;

using HostCli = HostTest;

// Runs the host as a program and judges it from outside, by its exit code, its two output streams
// and the files it leaves. The tests of usage, repeated options and help walk through command
// lines, where a usage mistake ends with status 2. The plug-in tests hand the host absent, cut or
// incomplete libraries, which end with status 1, and also let it find the real one by itself. The
// last two tests read the manual page and the documents and hold them to the program's own words,
// with small helpers that strip layout first.
struct UsageCase {
  std::vector<std::string> Args;
  int Code;
  std::string OutHas;  // on stdout ("" for nothing at all)
  std::string ErrHas;  // on stderr ("" for nothing at all)
};

TEST_F(HostCli, ConventionsOfTheCommandLine) {
  // The input exists, so a refusal below cannot come from a missing file. Its four bytes are
  // compared again after the loop.
  WriteBytes(Dir / "a.k3d", Bytes{0, 0, 0, 0});
  // Each case expects text on one stream and silence on the other: status 0 speaks on standard
  // output, status 2 on standard error. The last two cases name the input as the output of resave,
  // once spelled "./a.k3d", so comparing the two names as strings would not be enough.
  const UsageCase Cases[] = {
      {{"--help"}, 0, "Usage", ""},
      {{"--version"}, 0, "kestrel-host 0.", ""},
      {{"play", "--help"}, 0, "--frames", ""},
      {{"render", "--help"}, 0, "--size", ""},
      {{"--help"}, 0, "Exit status: 0", ""},
      {{}, 2, "", "kestrel-host: a command is required: one of demo, play,"},
      {{"fly"}, 2, "", "unknown command \"fly\""},
      {{"plya", "a.k3d"}, 2, "", "unknown command \"plya\"; did you mean \"play\"?"},
      {{"rendr", "a.k3d"}, 2, "", "did you mean \"render\"?"},
      {{"play", "a.k3d", "--frmes", "3"},
       2,
       "",
       "unknown option \"--frmes\"; did you mean \"--frames\"?"},
      {{"play", "a.k3d", "--fromat=csv"},
       2,
       "",
       "unknown option \"--fromat\"; did you mean \"--format\"?"},
      {{"play", "a.k3d", "b.k3d"}, 2, "", "unexpected argument \"b.k3d\""},
      {{"play"}, 2, "", "FILE"},
      {{"play", "a.k3d", "--frames", "-1"}, 2, "", "--frames"},
      {{"play", "a.k3d", "--frames", "many"},
       2,
       "",
       "kestrel-host: play: --frames: 'many' is not a number"},
      {{"play", "a.k3d", "--frames=many"}, 2, "", "play: --frames: 'many' is not a number"},
      {{"play", "a.k3d", "--frames", "1.5"}, 2, "", "play: --frames: '1.5' is not a whole number"},
      {{"play", "a.k3d", "--frames", "-1"},
       2,
       "",
       "play: --frames: '-1' is out of range (0 to 100000000)"},
      {{"play", "a.k3d", "--frames", "99999999999999999999"}, 2, "", "is out of range"},
      {{"play", "a.k3d", "--dt", "1e39"}, 2, "", "--dt: '1e39' is not a finite number"},
      {{"play", "a.k3d", "--format", "xml"},
       2,
       "",
       "--format: 'xml' is not one of text, csv, json"},
      {{"play", "a.k3d", "--frames"}, 2, "", "kestrel-host: play: --frames needs a value"},
      {{"render", "a.k3d", "--out", "d", "--size"}, 2, "", "render: --size needs a value"},
      {{"--plugin"}, 2, "", "kestrel-host: --plugin needs a value"},
      {{"play", "-x.k3d"},
       2,
       "",
       "play: unknown option \"-x.k3d\" (a file of that name goes after \"--\")"},
      {{"render", "--out", "d", "-x.k3d"}, 2, "", "render: unknown option \"-x.k3d\""},
      {{"play", "a.k3d", "--", "b.k3d"}, 2, "", "play: unexpected argument \"b.k3d\""},
      {{"play", "a.k3d", "--dt", "fast"}, 2, "", "fast"},
      {{"play", "a.k3d", "--dt", "0.1x"}, 2, "", "0.1x"},
      {{"play", "a.k3d", "--format", "xml"}, 2, "", "xml"},
      {{"play", "a.k3d", "--dt", "nan"}, 2, "", "not a finite number"},
      {{"play", "a.k3d", "--dt", "inf"}, 2, "", "not a finite number"},
      {{"play", "a.k3d", "--dt", "-inf"}, 2, "", "not a finite number"},
      {{"render", "a.k3d", "--out", "d", "--dt", "NaN"}, 2, "", "not a finite number"},
      {{"render", "a.k3d", "--out", "d", "--size", "16384x16384"},
       2,
       "",
       "larger than OpenGL can draw"},
      {{"render", "a.k3d", "--out", "d", "--frames", "3", "--end", "4"}, 2, "", "--end"},
      {{"render", "a.k3d", "--out", "d", "--start", "5", "--end", "4"}, 2, "", "--start 5"},
      {{"render", "a.k3d", "--out", "d", "--quiet", "--progress"}, 2, "", "--progress"},
      {{"render", "a.k3d"}, 2, "", "--out"},
      {{"render", "a.k3d", "--out", "d", "--size", "0x10"}, 2, "", "0x10"},
      {{"render", "a.k3d", "--out", "d", "--size", "640"}, 2, "", "640"},
      {{"resave", "a.k3d"}, 2, "", "OUT"},
      {{"edit", "-", "--object", "a"}, 2, "", "edit: FILE \"-\" cannot be saved back"},
      {{"resave", "a.k3d", "a.k3d"}, 2, "", "a.k3d"},
      {{"resave", "a.k3d", "./a.k3d"}, 2, "", "a.k3d"},
  };
  for (const UsageCase& C : Cases) {
    std::string Shown;
    for (const std::string& A : C.Args) Shown += A + " ";
    const Outcome R = H(C.Args);
    EXPECT_EQ(R.Code, C.Code) << Shown << "\n" << R.Err;
    if (C.OutHas.empty()) {
      EXPECT_EQ(R.Out, "") << Shown;
    } else {
      EXPECT_TRUE(Contains(R.Out, C.OutHas)) << Shown << " stdout: " << R.Out;
    }
    if (C.ErrHas.empty()) {
      EXPECT_EQ(R.Err, "") << Shown;
    } else {
      EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << Shown << " stderr: " << R.Err;
      // With a start position of 0, rfind can match only at the very beginning, so this is a test
      // for a prefix.
      EXPECT_EQ(R.Err.rfind("kestrel-host: ", 0), 0u)
          << "every message names the program: " << R.Err;
      EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << "one line: " << R.Err;
    }
  }
  // One check after the loop covers every case, above all the two that would have resave write
  // over its own input.
  EXPECT_EQ(ReadBytes(Dir / "a.k3d"), (Bytes{0, 0, 0, 0})) << "no usage error touches the input";
  EXPECT_FALSE(fs::exists(Dir / "d")) << "a refused render makes no folder";
}

using HostGnu = HostTest;

// "--" ends the options, and the last of an option given twice wins: each command line does
// what the plain one beside it does.
TEST_F(HostGnu, EndsOptionsAtTheMarkAndTakesTheLastOfARepeatedOption) {
  // Both files hold the same scene, so the output for "-s.k3d" can be compared with that for
  // "s.k3d". The second name starts with a dash and so needs the "--" before it.
  WriteBytes(Dir / "s.k3d", SmallScene());
  WriteBytes(Dir / "-s.k3d", SmallScene());
  struct Case {
    std::vector<std::string> Args, SameAs;
  };
  // The second case also mixes the two spellings of a value, "--format json" and then
  // "--format=csv": the later one must win whichever way it is written.
  const Case Cases[] = {
      {{"play", "--frames", "5", "--frames", "2", "s.k3d"}, {"play", "--frames", "2", "s.k3d"}},
      {{"play", "--format", "json", "--format=csv", "s.k3d"}, {"play", "--format", "csv", "s.k3d"}},
      {{"play", "--dt", "0.5", "--dt", "0.25", "s.k3d"}, {"play", "--dt", "0.25", "s.k3d"}},
      {{"play", "--frames", "3", "--", "s.k3d"}, {"play", "--frames", "3", "s.k3d"}},
      {{"play", "--", "-s.k3d"}, {"play", "s.k3d"}},
      {{"dump", "--json", "--json", "s.k3d"}, {"dump", "--json", "s.k3d"}},
  };
  for (const Case& C : Cases) {
    std::string Shown;
    for (const std::string& A : C.Args) Shown += A + " ";
    const Outcome Got = H(C.Args), Want = H(C.SameAs);
    // The plain command has to succeed first. Otherwise two runs that fail alike would pass as
    // equal.
    ASSERT_EQ(Want.Code, 0) << Want.Err;
    EXPECT_EQ(Got.Code, 0) << Shown << "\n" << Got.Err;
    EXPECT_EQ(Got.Out, Want.Out) << Shown;
    EXPECT_EQ(Got.Err, Want.Err) << Shown;
  }
}

// The commands that --help lists, in its order.
std::vector<std::string> ListedCommands(const std::string& Help) {
  std::vector<std::string> Names;
  bool In = false;
  // Names are taken from the lines after "Commands:" that are indented by exactly two spaces, up
  // to the first empty line. Deeper lines continue a description and are passed over. From "  play
  // FILE" the second search finds the space at 6, and substr(2, 4) gives "play".
  for (const std::string& Line : SplitLines(Help)) {
    if (Line == "Commands:")
      In = true;
    else if (In && Line.rfind("  ", 0) == 0 && Line.size() > 2 && Line[2] != ' ')
      Names.push_back(Line.substr(2, Line.find(' ', 2) - 2));
    else if (In && Line.empty())
      break;
  }
  return Names;
}

// Characters of a UTF-8 line.
std::size_t Columns(const std::string& Line) {
  // Counts the bytes that start a character: in UTF-8 a continuation byte has the top bits 10, so
  // "й", stored as D0 B9, counts once. Each character is taken to fill one column.
  return static_cast<std::size_t>(std::count_if(Line.begin(), Line.end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  }));
}

TEST_F(HostGnu, HelpFitsEightyColumnsAndNamesValuesPlainly) {
  const Outcome Top = H({"--help"});
  ASSERT_EQ(Top.Code, 0) << Top.Err;
  const std::vector<std::string> Commands = ListedCommands(Top.Out);
  // Guards the loops below: if the list of commands were not recognised in the help, they would
  // have almost nothing to check and would pass.
  ASSERT_GE(Commands.size(), 7u) << Top.Out;
  std::vector<std::pair<std::string, std::string>> Helps = {{"kestrel-host", Top.Out}};
  for (const std::string& C : Commands) {
    const Outcome R = H({C, "--help"});
    ASSERT_EQ(R.Code, 0) << C << ": " << R.Err;
    EXPECT_EQ(R.Out.rfind("Usage: kestrel-host " + C + " ", 0), 0u) << R.Out;
    Helps.emplace_back(C, R.Out);
  }
  for (const auto& [Name, Help] : Helps) {
    for (const std::string& Line : SplitLines(Help)) {
      EXPECT_LE(Columns(Line), 80u) << Name << ": " << Line;
      // CLI11's labels of types and checks.
      for (const char* Label :
           {"TEXT", "INT", "FLOAT", "UINT", "REQUIRED", "Excludes", ":{", "=10"})
        EXPECT_FALSE(Contains(Line, Label)) << Name << ": " << Line;
    }
  }
  // The space after each value name makes the match end there: "  --frames N " would not accept a
  // longer name that starts with N. A default has to read "(default: 10)", as the label "=10" is
  // refused above.
  const std::map<std::string, std::vector<std::string>> Shown = {
      {"kestrel-host", {"  -h, --help ", "  --plugin FILE ", "  --error-log FILE "}},
      {"play", {"  --frames N ", "  --dt SECONDS ", "  --format FORMAT ", "(default: 10)"}},
      {"render", {"  --out DIR ", "  --size WxH ", "  --start N ", "  --end N ", "  --force "}},
      {"import", {"  --time-limit SECONDS ", "  --max-nodes N "}},
      {"demo", {"  --out DIR "}},
  };
  for (const auto& [Name, Help] : Helps) {
    const auto It = Shown.find(Name);
    // Commands without an entry are held only to the width and the labels. An entry is used only
    // when the help lists its command.
    if (It == Shown.end()) continue;
    for (const std::string& Part : It->second)
      EXPECT_TRUE(Contains(Help, Part)) << Name << " lacks \"" << Part << "\":\n" << Help;
  }
}

using HostPlugin = HostTest;

TEST_F(HostPlugin, RefusesALibraryThatLacksAnExport) {
  // This file exists but holds only text, while nowhere.so is never made; both must be told as
  // "cannot load".
  WriteBytes(Dir / "not-a-library.so", Bytes{'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string Library;
    // Whether the library is named by the KESTREL_PLUGIN variable instead of the --plugin option.
    // Both ways must lead to the same refusal.
    bool ThroughEnvironment;
    std::string ErrHas;
  };
  const Case Cases[] = {
      {Fixture("GetName"), false, "GetName"},
      {Fixture("GetMoverKind"), false, "GetMoverKind"},
      {Fixture("GetStoredRec"), false, "GetStoredRec"},
      {Fixture("MoverDialog"), false, "MoverDialog"},
      {Fixture("GetStoredRec"), true, "GetStoredRec"},
      {P("not-a-library.so"), false, "cannot load"},
      {P("nowhere.so"), false, "cannot load"},
  };
  for (const Case& C : Cases) {
    const std::vector<std::string> Args = {"demo", "--out", "out"};
    std::vector<std::string> Full = Args;
    // The option belongs to the program and not to demo, so it goes in front of the command.
    if (!C.ThroughEnvironment) Full.insert(Full.begin(), {"--plugin", C.Library});
    const Outcome R =
        Host(Full, Dir,
             C.ThroughEnvironment ? std::vector<std::string>{"KESTREL_PLUGIN=" + C.Library}
                                  : std::vector<std::string>{});
    EXPECT_EQ(R.Code, 1) << C.Library;
    EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Library)) << "the message names the library: " << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_FALSE(fs::exists(Dir / "out")) << "nothing is done with a refused plug-in";
  }
}

TEST_F(HostPlugin, FindsTheBuiltLibraryWithoutBeingTold) {
  const Outcome R = Host({"demo", "--out", "out"}, Dir);
  ASSERT_EQ(R.Code, 0) << R.Err;
  // The mover's display name comes from the library, in UTF-8.
  EXPECT_TRUE(Contains(R.Out, "Произвольный маршрут (kind 0)")) << R.Out;
  const std::string From = " from ";
  const auto At = R.Out.find(From);
  // Needed before the arithmetic below: with npos, At + 6 would wrap round to 5 and the path would
  // be cut from unrelated text.
  ASSERT_NE(At, std::string::npos);
  // The path runs from behind " from " to the end of that line. With At = 30 and the line break at
  // 60 it starts at 36 and has 24 characters.
  const std::string Path = R.Out.substr(At + From.size(), R.Out.find('\n', At) - At - From.size());
  // Asks whether both paths lead to the same file, so a different spelling or a symbolic link does
  // not matter.
  EXPECT_TRUE(fs::equivalent(Path, KESTREL_PLUGIN_SO)) << Path;
}

// --- the plug-in file ------------------------------------------------------------------------

TEST_F(HostPlugin, RefusesATruncatedLibraryAndOneThatCannotReadItsPaths) {
  const Bytes Whole = ReadBytes(KESTREL_PLUGIN_SO);
  // The real library is cut at three places: in the middle, one byte before its end and after 100
  // bytes. Even the single lost byte must be noticed and told as "truncated".
  WriteBytes(Dir / "half.so",
             Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Whole.size() / 2)));
  WriteBytes(Dir / "short.so", Bytes(Whole.begin(), Whole.end() - 1));
  WriteBytes(Dir / "header.so", Bytes(Whole.begin(), Whole.begin() + 100));
  // The scene is a good one, so whatever goes wrong below is the library's doing.
  WriteBytes(Dir / "s.k3d", SmallScene());
  struct Case {
    std::string Library;
    std::string ErrHas;
  };
  const Case Cases[] = {
      {P("half.so"), "truncated"},
      {P("short.so"), "truncated"},
      {P("header.so"), "damaged"},
      {std::string(KESTREL_FIXTURE_DIR) + "/libhost_fixture_no_classes.so",
       "the plug-in is at fault"},
  };
  for (const Case& C : Cases) {
    const Outcome R = Host({"--plugin", C.Library, "play", "s.k3d"}, Dir);
    EXPECT_EQ(R.Code, 1) << C.Library << ": " << R.Err;
    EXPECT_TRUE(Contains(R.Err, "kestrel-host: ")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << R.Err;
    EXPECT_TRUE(Contains(R.Err, C.Library)) << R.Err;
    // Looks for the whole phrase, because "damaged" alone is the expected word for header.so.
    EXPECT_FALSE(Contains(R.Err, "damaged scene")) << "the scene is not blamed: " << R.Err;
  }
}

// Text as a reader sees it: without Markdown's backticks and roff's escapes, every run of
// spaces and line breaks one space.
std::string AsRead(const std::string& Text) {
  std::string Out;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '`') continue;
    // Drops only the backslash; the next round copies the hyphen, so "\-\-plugin" comes out as
    // "--plugin".
    if (C == '\\' && I + 1 < Text.size() && Text[I + 1] == '-') continue;  // roff's \-
    if (C == ' ' || C == '\n') {
      // A space is added only behind something else, so "a", two spaces, a line break and "b" give
      // "a b", and leading blanks vanish. Texts wrapped at different places thus compare equal.
      if (!Out.empty() && Out.back() != ' ') Out += ' ';
      continue;
    }
    Out += C;
  }
  return Out;
}

// Only the texts go through AsRead, not kPluginSearchOrder, so that constant has to be written
// with single spaces and without backticks. Whoever rewords it must reword the documents as well.
TEST(HostPluginOrder, IsToldInTheSameWordsEverywhere) {
  const std::string Help = Host({"--help"}, fs::current_path()).Out;
  const std::pair<std::string, std::string> Texts[] = {
      {"--help", Help},
      {"the manual page", Slurp(KESTREL_MAN_PAGE)},
      {"README.md", Slurp(std::string(KESTREL_SOURCE_DIR) + "/README.md")},
      {"docs/cli.md", Slurp(std::string(KESTREL_SOURCE_DIR) + "/docs/cli.md")},
  };
  for (const auto& [Where, Text] : Texts) {
    ASSERT_FALSE(Text.empty()) << Where;
    EXPECT_TRUE(Contains(AsRead(Text), kestrel::kPluginSearchOrder))
        << Where << " does not tell the plug-in's search order as \"" << kestrel::kPluginSearchOrder
        << "\"";
  }
}

TEST(HostManual, IsMadeFromTheHelp) {
  // The page is searched as stored, without AsRead, so roff's "\-\-plugin" has to be spelled with
  // its backslashes.
  const std::string Page = Slurp(KESTREL_MAN_PAGE);
  EXPECT_TRUE(Contains(Page, ".TH KESTREL-HOST \"1\"")) << Page.substr(0, 200);
  // Each command's own help is in it too.
  for (const char* Part : {"render", "resave", "Exit status", "\\-\\-plugin", "kestrel-host render",
                           "--progress", "kestrel-host play", "--format FORMAT"})
    EXPECT_TRUE(Contains(Page, Part)) << Part;
}

}  // namespace
