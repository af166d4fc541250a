// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. Files that cannot be used: every command refuses them by name, and tells
// their problems.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

// --- files that cannot be used ---------------------------------------------------------------

using HostBadFile = HostTest;

TEST_F(HostBadFile, EveryCommandRefusesItByName) {
  fs::create_directories(Dir / "folder.k3d");
  WriteBytes(Dir / "empty.k3d", {});
  WriteBytes(Dir / "garbage.k3d", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  const Bytes Scene = PathScene({{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""},
                                 {{1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1, ""}},
                                0, 1, 0, "s");
  WriteBytes(Dir / "short.k3d", Bytes(Scene.begin(), Scene.end() - 20));
  // Damage only the plug-in meets: it reports it, and the host tells it.
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  Bytes Longer = Scene;
  Longer.push_back(0);
  WriteBytes(Dir / "longer.k3d", Longer);
  Stream Foreign;
  Foreign.Frame("TScene").Frame("TWidget").I32(0).Null();
  WriteBytes(Dir / "foreign.k3d", Foreign.B);
  Stream Light;
  Light.Frame("TLight");
  Placement(Light, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, "alone");
  Light.Null().Raw(Bytes(72, 0));
  WriteBytes(Dir / "light.k3d", Light.B);

  struct FileCase {
    std::string Name;
    std::string ErrHas;
    bool DumpShowsIt;  // dump reads it as far as it goes
  };
  const FileCase Files[] = {
      {"missing.k3d", "cannot open", false},
      {"folder.k3d", "not a regular file", false},
      {"empty.k3d", "empty", false},
      {"garbage.k3d", "damaged", true},
      {"short.k3d", "damaged", true},
      {"longer.k3d", " the object, up to the end of the file", true},
      {"foreign.k3d", "TWidget", true},
      // The plug-in's own report of the list it refused, read back from its log.
      {"points.k3d", "Неверный размер элемента массива 50", true},
  };
  for (const FileCase& F : Files) {
    const std::string File = F.Name;
    const std::vector<std::vector<std::string>> Commands = {
        {"play", File},
        {"render", File, "--out", "frames", "--frames", "1"},
        {"resave", File, "copy.k3d"},
        {"dump", File},
    };
    const Bytes Before = fs::is_regular_file(Dir / File) ? ReadBytes(Dir / File) : Bytes{};
    for (const auto& Args : Commands) {
      const Outcome R = H(Args);
      EXPECT_EQ(R.Code, 1) << Args[0] << " " << File << ": " << R.Err;
      EXPECT_TRUE(Contains(R.Err, File)) << Args[0] << " names the file: " << R.Err;
      EXPECT_TRUE(Contains(R.Err, F.ErrHas)) << Args[0] << " " << File << ": " << R.Err;
      if (Args[0] == "dump" && F.DumpShowsIt) {
        EXPECT_TRUE(Contains(R.Out, "@0..")) << "dump shows what the file holds: " << R.Out;
      } else {
        EXPECT_EQ(R.Out, "") << Args[0] << " " << File;
      }
      if (fs::is_regular_file(Dir / File)) {
        EXPECT_EQ(ReadBytes(Dir / File), Before) << Args[0] << " leaves the input alone";
      }
      EXPECT_FALSE(fs::exists(Dir / "copy.k3d")) << "resave writes nothing for " << File;
      EXPECT_FALSE(fs::exists(Dir / "frames")) << "render writes nothing for " << File;
    }
  }

  // A whole file that is not a scene: play and render say what it holds.
  for (const std::string Command : {"play", "render"}) {
    const Outcome R = Command == "play" ? H({"play", "light.k3d"})
                                        : H({"render", "light.k3d", "--out", "frames"});
    EXPECT_EQ(R.Code, 1) << Command;
    EXPECT_TRUE(Contains(R.Err, "light.k3d: not a scene: it holds a TLight \"alone\"")) << R.Err;
  }
}

// Reports of the plug-in (which reads a path's control points with its own code) reach the user
// once, through the host, and no file appears unless asked for.
TEST_F(HostBadFile, ThePluginsReportsAreToldOnceAndLeaveNoFile) {
  WriteBytes(Dir / "points.k3d", PathScene({{}, {}}, 0, 1, 0, "s", 50));
  const std::string Report = "Неверный размер элемента массива 50";
  const auto Times = [](const std::string& Text, const std::string& Part) {
    std::size_t N = 0;
    for (auto At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  };
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"play", "points.k3d"},
                                               {"resave", "points.k3d", "copy.k3d"},
                                               {"render", "points.k3d", "--out", "frames"},
                                               {"dump", "points.k3d"}}) {
    const Outcome R = H(Args);
    EXPECT_EQ(R.Code, 1) << Args[0];
    EXPECT_EQ(Times(R.Err, Report), 1u) << Args[0] << " tells it once: " << R.Err;
    EXPECT_FALSE(fs::exists(Dir / "errors.txt")) << Args[0] << " leaves no errors.txt";
  }
  // Asked for a log, the host writes the plug-in's report there too, once, as the core does.
  const Outcome L = H({"--error-log", "log.txt", "play", "points.k3d"});
  EXPECT_EQ(L.Code, 1);
  EXPECT_EQ(Times(L.Err, Report), 1u) << L.Err;
  EXPECT_EQ(Slurp(Dir / "log.txt"), Cp1251(U"Неверный размер элемента массива 50") + "\r\n");
  EXPECT_FALSE(fs::exists(Dir / "errors.txt"));
}

// Floods of damage: the commands that refuse a file tell the first 20 problems and how many
// more there were; a branch nested beyond the bound is one problem, however deep it goes.
TEST_F(HostBadFile, FloodsOfProblemsAreBounded) {
  Stream Many;
  Many.Frame("TScene").Frame("TContainer").I32(1000);
  for (int I = 0; I < 1000; ++I) Many.Str("TNo");  // unregistered: the payload is not read
  Many.Null();
  WriteBytes(Dir / "many.k3d", Many.B);
  constexpr int kLevels = 800000;
  Stream Deep;
  for (int I = 0; I < kLevels; ++I) Deep.Str("TScene");
  for (int I = 0; I <= kLevels; ++I) Deep.Null();
  WriteBytes(Dir / "deep.k3d", Deep.B);

  struct Case {
    std::string File;
    std::size_t Told;   // problem lines
    std::string More;   // the line that counts the rest ("" for none)
    std::string First;  // the first problem says
  };
  const Case Cases[] = {
      {"many.k3d", 20, "... and 980 more problems", "Чтение незарегистрированного объекта TNo"},
      {"deep.k3d", 1, "", "Слишком глубокая вложенность объекта TScene"},
  };
  for (const Case& C : Cases) {
    for (const std::vector<std::string>& Args : {std::vector<std::string>{"play", C.File},
                                                 {"resave", C.File, "copy.k3d"},
                                                 {"render", C.File, "--out", "frames"},
                                                 {"dump", C.File}}) {
      const Outcome R = H(Args);
      const std::string What = Args[0] + " " + C.File;
      EXPECT_EQ(R.Code, 1) << What;
      const std::vector<std::string> Lines = SplitLines(R.Err);
      ASSERT_EQ(Lines.size(), 1 + C.Told + (C.More.empty() ? 0 : 1)) << What << ": " << R.Err;
      EXPECT_TRUE(Contains(Lines[1], C.First)) << What << ": " << Lines[1];
      if (!C.More.empty()) {
        EXPECT_EQ(Lines.back(), "  " + C.More) << What;
      }
    }
  }
  // dump shows every problem on standard output, and the deep branch as one frame refused.
  const Outcome D = H({"dump", "many.k3d", "--json"});
  const Json J = Json::parse(D.Out);
  EXPECT_EQ(J["problems"].size(), 1000u);
  EXPECT_EQ(J["errors"].size(), 1000u);
  const Outcome Deepest = H({"dump", "deep.k3d", "--json"});
  const Json K = Json::parse(Deepest.Out);
  EXPECT_EQ(K["problems"].size(), 1u);
  EXPECT_EQ(K["root"]["end"], Deep.B.size()) << "the refused branch is read past whole";
  EXPECT_EQ(K["trailing"], 0);
}

// One fault is one problem: a count that claims more than the file holds, or a file cut short,
// is told once, at one byte, in the same words by every command, dump too.
TEST_F(HostBadFile, OneFaultIsOneProblemInEveryCommand) {
  const Bytes Good = SmallScene();
  const auto At = [&Good](const std::string& Class) {
    const std::string Name =
        std::string(1, static_cast<char>(Class.size())) + std::string(3, '\0') + Class;
    return static_cast<std::size_t>(
        std::search(Good.begin(), Good.end(), Name.begin(), Name.end()) - Good.begin());
  };
  const auto WithCount = [&Good](std::size_t Offset, int32_t Count) {
    Bytes B = Good;
    for (int I = 0; I < 4; ++I)
      B[Offset + I] = static_cast<uint8_t>(static_cast<uint32_t>(Count) >> (8 * I));
    return B;
  };
  const std::size_t Path = At("TPath"), Light = At("TLight"), Camera = At("TCamera");
  const std::size_t Markers = At("TArray"), Objects = At("TContainer");
  struct Case {
    std::string Name;
    Bytes File;
    std::size_t Offset;  // where it is told: the end of the file, or of a count it cannot meet
    std::string Where;   // the frame the reading stands in
  };
  const Bytes Points = WithCount(Markers + 10, 1000000);
  const Bytes Cut(Good.begin(), Good.begin() + static_cast<long>(Camera) - 10);
  const Case Cases[] = {
      // the path's Markers claim a million points of 100 bytes: read as far as the file goes
      {"points.k3d", Points, Points.size(), "the TPath at byte " + std::to_string(Path)},
      // the container claims 1000 slots: refused at its count, against the bytes left
      {"slots.k3d", WithCount(Objects + 14, 1000), Objects + 18,
       "the TContainer at byte " + std::to_string(Objects)},
      {"light.k3d", Cut, Cut.size(), "the TLight at byte " + std::to_string(Light)},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir / C.Name, C.File);
    const std::string Expected = "  at byte " + std::to_string(C.Offset) +
                                 ": the file ends inside " + C.Where + " (Ошибка чтения файла)";
    for (const std::vector<std::string>& Args : {std::vector<std::string>{"play", C.Name},
                                                 {"dump", C.Name},
                                                 {"resave", C.Name, "copy.k3d"},
                                                 {"render", C.Name, "--out", "frames"},
                                                 {"export", C.Name, "copy.glb"}}) {
      const Outcome R = H(Args);
      EXPECT_EQ(R.Code, 1) << Args[0] << " " << C.Name;
      const std::vector<std::string> Lines = SplitLines(R.Err);
      ASSERT_EQ(Lines.size(), 2u) << Args[0] << " " << C.Name << ": " << R.Err;
      EXPECT_EQ(Lines[1], Expected) << Args[0] << " " << C.Name;
    }
    const Json J = Json::parse(H({"dump", C.Name, "--json"}).Out);
    ASSERT_EQ(J["problems"].size(), 1u) << C.Name;
    EXPECT_EQ(J["problems"][0]["offset"], C.Offset) << C.Name;
  }
}

// Bytes after the root frame: no loader looks at them; every command finds them.
TEST_F(HostBadFile, BytesAfterTheObjectAreFound) {
  const EveryClass E = EveryClassFile();
  Bytes Longer = E.B;
  Longer.insert(Longer.end(), {1, 2, 3});
  WriteBytes(Dir / "longer.k3d", Longer);
  const Outcome P = H({"play", "longer.k3d"});
  EXPECT_EQ(P.Code, 1);
  EXPECT_TRUE(
      Contains(P.Err, "at byte " + std::to_string(E.B.size()) + ": 3 bytes follow the object"))
      << P.Err;
  const Outcome D = H({"dump", "longer.k3d", "--json"});
  EXPECT_EQ(D.Code, 1);
  const Json J = Json::parse(D.Out);
  EXPECT_EQ(J["trailing"], 3);
  EXPECT_EQ(J["root"]["end"], E.B.size());
  ASSERT_EQ(J["problems"].size(), 1u);
  EXPECT_EQ(J["problems"][0]["offset"], E.B.size());
  EXPECT_TRUE(J["errors"].empty()) << "the loader itself reports nothing";
}

// What the loader takes without a report but would not write back as stored: dump names it as
// normalised, and the file is not damaged.

TEST_F(HostBadFile, ErrorsGoToALogOnlyWhenAsked) {
  WriteBytes(Dir / "garbage.k3d", Bytes{3, 0, 0, 0, 'T', 'N', 'o'});
  EXPECT_EQ(H({"dump", "garbage.k3d"}).Code, 1);
  EXPECT_FALSE(fs::exists(Dir / "errors.txt")) << "no log in the working directory by default";
  EXPECT_EQ(H({"--error-log", "log.txt", "dump", "garbage.k3d"}).Code, 1);
  // The core's log: each message in Windows-1251, then CR LF.
  EXPECT_EQ(Slurp(Dir / "log.txt"), Cp1251(U"Чтение незарегистрированного объекта ") + "TNo\r\n");
}

// The error log is refused before the command does anything when appending to it would damage a
// file or could not be done: the command's own files, what is no text log, what cannot be
// opened. Nothing is written, and a FIFO does not make the host wait.
TEST_F(HostBadFile, AnErrorLogThatWouldDamageAFileIsRefused) {
  const Bytes Good = SmallScene();
  WriteBytes(Dir / "in.k3d", Good);
  WriteBytes(Dir / "good.k3d", Good);
  WriteBytes(Dir / "bad.k3d", Bytes{3, 0, 0, 0, 'T', 'N', 'o'});
  WriteBytes(Dir / "image.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
  WriteBytes(Dir / "log.txt", Bytes{'o', 'l', 'd', '\r', '\n'});
  fs::create_directories(Dir / "folder");
  fs::create_directories(Dir / "frames");
  fs::create_symlink("in.k3d", Dir / "link.k3d");
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0666), 0);
  WriteBytes(Dir / "stdout.txt", {});  // opened afresh as standard output, so kept empty
  Streams LogIn, LogOut;
  LogIn.In = Dir / "log.txt";
  LogOut.Out = Dir / "stdout.txt";

  struct Case {
    std::string Log;
    std::vector<std::string> Command;
    std::string Why;  // what the refusal says after "cannot be the error log: "
    Streams Io = {};
  };
  const Case Cases[] = {
      {"in.k3d", {"dump", "in.k3d"}, "it is the command's input"},
      {"link.k3d", {"play", "in.k3d"}, "it is the command's input"},
      {"good.k3d", {"resave", "bad.k3d", "out.k3d"}, "not a text log: it holds a stored object"},
      {"out.k3d", {"resave", "in.k3d", "out.k3d"}, "it is the command's output"},
      {"image.png", {"play", "in.k3d"}, "not a text log: byte 6 is 0x1a, which no text log holds"},
      {"folder", {"dump", "in.k3d"}, "not a regular file but a directory"},
      {"/dev/full", {"dump", "in.k3d"}, "not a regular file but a character device"},
      {"fifo", {"dump", "in.k3d"}, "not a regular file but a FIFO"},
      {"no-such-folder/log.txt",
       {"dump", "in.k3d"},
       "cannot open it for appending: No such file or directory"},
      {"log.txt", {"dump", "-"}, "it is the command's input (standard input)", LogIn},
      {"stdout.txt", {"play", "in.k3d"}, "it is the command's output (standard output)", LogOut},
      {"frames/log.txt",
       {"render", "in.k3d", "--out", "frames"},
       "it lies in the command's output folder frames"},
  };
  const auto Snapshot = [this] {
    std::map<std::string, std::string> Files;
    for (const auto& E : fs::recursive_directory_iterator(Dir)) {
      if (E.is_symlink() || !E.is_regular_file()) {
        Files[E.path().string()] = "";
        continue;
      }
      Files[E.path().string()] = Slurp(E.path());
    }
    return Files;
  };
  for (const Case& C : Cases) {
    const auto Before = Snapshot();
    std::vector<std::string> Args{"--error-log", C.Log};
    Args.insert(Args.end(), C.Command.begin(), C.Command.end());
    const Outcome R = H(Args, C.Io);
    const std::string What = C.Log + " for " + C.Command[0];
    EXPECT_EQ(R.Code, 1) << What << ": " << R.Err;
    EXPECT_EQ(R.Err, "kestrel-host: " + C.Log + ": cannot be the error log: " + C.Why +
                         "; nothing was done\n")
        << What;
    EXPECT_EQ(R.Out, "") << What;
    EXPECT_EQ(Snapshot(), Before) << What << ": no file was made, changed or removed";
  }
  // A fresh log that is not needed is not left behind; an old one is appended to.
  EXPECT_EQ(H({"--error-log", "fresh.txt", "dump", "in.k3d"}).Code, 0);
  EXPECT_FALSE(fs::exists(Dir / "fresh.txt"));
  EXPECT_EQ(H({"--error-log", "log.txt", "dump", "bad.k3d"}).Code, 1);
  EXPECT_EQ(Slurp(Dir / "log.txt"),
            "old\r\n" + Cp1251(U"Чтение незарегистрированного объекта ") + "TNo\r\n");
}

}  // namespace
