// SPDX-License-Identifier: Apache-2.0
// kestrel-host end to end. The writers of every command that writes a file: whole or not at all.
#include "HostFixture.h"

namespace {

using namespace kestrel::test;

// --- writers that keep what they replace -----------------------------------------------------

using HostWrite = HostTest;

// Starts kestrel-host with Args (the built plug-in named) in Cwd, standard output to /dev/null,
// and gives its process id without waiting for it; 0 when it cannot be started.
pid_t StartHost(const std::vector<std::string>& Args, const fs::path& Cwd) {
  std::vector<std::string> Argv = WithPlugin(Args);
  Argv.insert(Argv.begin(), KESTREL_HOST_EXE);
  std::vector<std::string> Env = Environment({});
  const std::vector<char*> A = CStrings(Argv), E = CStrings(Env);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
  pid_t Pid = 0;
  if (posix_spawn(&Pid, A[0], &Actions, nullptr, A.data(), E.data()) != 0) Pid = 0;
  posix_spawn_file_actions_destroy(&Actions);
  return Pid;
}

TEST_F(HostWrite, FollowsALinkAndRefusesWhatIsNoRegularFile) {
  const Bytes Scene = SmallScene();
  WriteBytes(Dir / "in.k3d", Scene);
  WriteBytes(Dir / "real.k3d", {1, 2, 3});
  fs::create_symlink("real.k3d", Dir / "link.k3d");
  fs::create_symlink("link.k3d", Dir / "chain.k3d");
  fs::create_symlink("new.k3d", Dir / "dangling.k3d");
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  fs::create_directories(Dir / "folder");
  fs::create_symlink("/dev/null", Dir / "null-link");
  struct Case {
    std::string Out;
    fs::path Written;    // where the scene must land ("" for nowhere)
    std::string ErrHas;  // for a refusal
  };
  const Case Cases[] = {
      {"link.k3d", "real.k3d", ""},
      {"chain.k3d", "real.k3d", ""},
      {"dangling.k3d", "new.k3d", ""},
      {"fifo", "", "fifo: not a regular file but a FIFO"},
      {"folder", "", "folder: not a regular file but a directory"},
      {"null-link", "", "null-link: not a regular file but a character device"},
      {"/dev/null", "", "/dev/null: not a regular file but a character device"},
      {"missing/x.k3d", "", "No such file or directory"},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir / "real.k3d", {1, 2, 3});
    const Outcome R = H({"resave", "in.k3d", C.Out});
    if (C.Written.empty()) {
      EXPECT_EQ(R.Code, 1) << C.Out;
      EXPECT_TRUE(Contains(R.Err, C.ErrHas)) << C.Out << ": " << R.Err;
    } else {
      EXPECT_EQ(R.Code, 0) << C.Out << ": " << R.Err;
      EXPECT_EQ(ReadBytes(Dir / C.Written), Scene) << C.Out;
      EXPECT_TRUE(fs::is_symlink(Dir / C.Out)) << C.Out << ": the link stays";
    }
  }
  EXPECT_EQ(fs::status(Dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_TRUE(Hidden(Dir).empty());

  // "-" is standard output; the note of what was written goes to standard error.
  const Outcome R = H({"resave", "in.k3d", "-"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, std::string(Scene.begin(), Scene.end()));
  EXPECT_TRUE(Contains(R.Err, "kestrel-host: wrote standard output")) << R.Err;
}

TEST_F(HostWrite, KeepsModeAndOwnerAndGivesANewFileTheUmasksMode) {
  WriteBytes(Dir / "in.k3d", SmallScene());
  WriteBytes(Dir / "private.k3d", {1});
  ASSERT_EQ(chmod(P("private.k3d").c_str(), 0600), 0);
  // Another owner can only be given by root; as another user the owner case is left out.
  const bool Root = geteuid() == 0;
  if (Root) {
    ASSERT_EQ(chown(P("private.k3d").c_str(), 12345, 23456), 0);
  }
  const mode_t Old = umask(027);
  const Outcome A = H({"resave", "in.k3d", "private.k3d"});
  const Outcome B = H({"resave", "in.k3d", "fresh.k3d"});
  umask(Old);
  ASSERT_EQ(A.Code, 0) << A.Err;
  ASSERT_EQ(B.Code, 0) << B.Err;
  struct stat St {};
  ASSERT_EQ(stat(P("private.k3d").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  if (Root) {
    EXPECT_EQ(St.st_uid, 12345u);
    EXPECT_EQ(St.st_gid, 23456u);
  }
  ASSERT_EQ(stat(P("fresh.k3d").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u) << "0666 less the umask 027";
  EXPECT_EQ(ReadBytes(Dir / "private.k3d"), SmallScene());
}

TEST_F(HostWrite, NamesUpToTheLimitAndLeftoversOfKilledWriters) {
  WriteBytes(Dir / "in.k3d", SmallScene());
  // Temporaries of writers that no longer run are removed by the next write into the folder;
  // one of a process that runs (this one) stays.
  const std::string Dead = ".kestrel-999999999-abcdef.tmp";
  const std::string Alive = ".kestrel-" + std::to_string(getpid()) + "-abcdef.tmp";
  WriteBytes(Dir / Dead, {1});
  WriteBytes(Dir / Alive, {2});
  for (const std::size_t Length : {248u, 254u, 255u}) {
    const std::string Name = std::string(Length - 4, 'n') + ".k3d";
    const Outcome R = H({"resave", "in.k3d", Name});
    EXPECT_EQ(R.Code, 0) << Length << ": " << R.Err;
    EXPECT_EQ(ReadBytes(Dir / Name), SmallScene()) << Length;
  }
  EXPECT_EQ(Hidden(Dir), std::vector<std::string>{Alive});
}

// The path of the file that descriptor Fd of process Pid has open, or "".
std::string OpenFile(pid_t Pid, const std::string& Fd) {
  std::error_code Ec;
  const fs::path Target = fs::read_symlink("/proc/" + std::to_string(Pid) + "/fd/" + Fd, Ec);
  return Ec ? std::string() : Target.string();
}

TEST_F(HostWrite, AKilledWriterLeavesTheOldFileAndNoTemporary) {
  // A scene of 64 MiB takes long enough to write that the host can be caught at it.
  Stream Big;
  Big.Frame("TArray").I32(64).I32(1 << 20).Raw(Bytes(std::size_t{64} << 20, 9));
  WriteBytes(Dir / "big.k3d", Big.B);
  for (const int Signal : {SIGTERM, SIGINT, SIGKILL}) {
    WriteBytes(Dir / "out.k3d", {1, 2, 3});
    const pid_t Pid = StartHost({"resave", "big.k3d", "out.k3d"}, Dir);
    ASSERT_GT(Pid, 0);
    // Caught once it holds its temporary in this folder open (unnamed: "#N (deleted)").
    bool Caught = false;
    for (int Poll = 0; Poll < 200000 && !Caught; ++Poll) {
      std::error_code Ec;
      for (fs::directory_iterator It("/proc/" + std::to_string(Pid) + "/fd", Ec), End;
           !Ec && It != End && !Caught; It.increment(Ec)) {
        const std::string Open = OpenFile(Pid, It->path().filename().string());
        Caught = Open.rfind(Dir.string() + "/", 0) == 0 && !Contains(Open, "big.k3d");
      }
      if (waitpid(Pid, nullptr, WNOHANG) == Pid) break;
      usleep(100);
    }
    if (Caught) kill(Pid, Signal);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    ASSERT_TRUE(Caught) << "the host finished before it was seen writing";
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << "signal " << Signal;
    EXPECT_EQ(ReadBytes(Dir / "out.k3d"), (Bytes{1, 2, 3})) << "signal " << Signal;
    EXPECT_TRUE(Hidden(Dir).empty()) << "signal " << Signal;
  }
}

// A tmpfs of 64 KiB, mounted for the test where this process may mount (root), else skipped.
class HostFullDisk : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Disk = Dir / "disk";
    fs::create_directories(Disk);
    if (geteuid() != 0 ||
        std::system(
            ("mount -t tmpfs -o size=64k tmpfs " + Disk.string() + " 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) std::system(("umount " + Disk.string()).c_str());
    HostTest::TearDown();
  }
  // Fills the disk but for about Left bytes.
  void Fill(std::size_t Left) {
    struct statvfs V {};
    ASSERT_EQ(statvfs(Disk.c_str(), &V), 0);
    const std::size_t Free = static_cast<std::size_t>(V.f_bavail) * V.f_frsize;
    WriteBytes(Disk / "filler", Bytes(Free > Left ? Free - Left : 0, 7));
  }
  fs::path Disk;
  bool Mounted = false;
};

TEST_F(HostFullDisk, KeepsTheOldSceneAndTheOldFrame) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  // A scene larger than what is left: resave fails and the old file is whole.
  Stream Big;
  Big.Frame("TArray").I32(1).I32(40000).Raw(Bytes(40000, 5));
  WriteBytes(Dir / "big.k3d", Big.B);
  WriteBytes(Disk / "old.k3d", {1, 2, 3});
  WriteBytes(Disk / "frame-0001.png", {4, 5, 6});
  Fill(2048);
  const Outcome R = H({"resave", "big.k3d", "disk/old.k3d"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_TRUE(Contains(R.Err, "disk/old.k3d: cannot write")) << R.Err;
  EXPECT_EQ(ReadBytes(Disk / "old.k3d"), (Bytes{1, 2, 3}));
  // A frame that does not fit: the old one stays as it was.
  const Outcome F = H({"render", "out/demo.k3d", "--out", "disk", "--frames", "1", "--force"});
  EXPECT_EQ(F.Code, 1);
  EXPECT_TRUE(Contains(F.Err, "frame-0001.png")) << F.Err;
  EXPECT_EQ(ReadBytes(Disk / "frame-0001.png"), (Bytes{4, 5, 6}));
  EXPECT_TRUE(Hidden(Disk).empty());
}

TEST_F(HostWrite, FramesReplaceALinkAndEarlierRunsNeedForce) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  fs::create_directories(Dir / "r");
  WriteBytes(Dir / "victim.txt", {'v'});
  fs::create_symlink("../victim.txt", Dir / "r/frame-0002.png");
  WriteBytes(Dir / "r/frame-0003.png", {'o', 'l', 'd'});
  const Outcome Refused = H({"render", "out/demo.k3d", "--out", "r", "--frames", "2"});
  EXPECT_EQ(Refused.Code, 2);
  EXPECT_TRUE(Contains(Refused.Err, "--force")) << Refused.Err;
  EXPECT_FALSE(fs::exists(Dir / "r/frame-0001.png")) << "nothing is drawn";

  const Outcome R = H({"render", "out/demo.k3d", "--out", "r", "--frames", "2", "--force"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "removed 1 frame of an earlier run")) << R.Out;
  EXPECT_EQ(ReadBytes(Dir / "victim.txt"), Bytes{'v'}) << "a frame is never written through a link";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir / "r/frame-0002.png")));
  EXPECT_TRUE(ReadPng(Dir / "r/frame-0002.png"));
  EXPECT_FALSE(fs::exists(Dir / "r/frame-0003.png")) << "a stale frame of the earlier run goes";
  EXPECT_TRUE(Hidden(Dir / "r").empty());
}

// A run that replaces an earlier one and is killed while it draws leaves the earlier run whole:
// the new frames are drawn aside and swapped in only once all are drawn. The next run removes
// what the killed one left.
TEST_F(HostWrite, AKilledRenderNeverLeavesFramesOfTwoRuns) {
  ASSERT_EQ(H({"demo", "--out", "out"}).Code, 0);
  ASSERT_EQ(H({"render", "out/demo.k3d", "--out", "r", "--frames", "30", "--size", "32x24"}).Code,
            0);
  const auto Sizes = [this] {
    std::map<std::pair<int, int>, int> Count;  // frames by their size
    for (const auto& E : fs::directory_iterator(Dir / "r")) {
      if (E.path().filename().string().front() == '.') continue;
      const auto Png = ReadPng(E.path());
      ++Count[Png ? std::pair{Png->Width, Png->Height} : std::pair{0, 0}];
    }
    return Count;
  };
  const pid_t Pid = StartHost({"render", "out/demo.k3d", "--out", "r", "--frames", "100000",
                               "--size", "48x36", "--force", "--quiet"},
                              Dir);
  ASSERT_GT(Pid, 0);
  // Caught once it has drawn a few frames of the new run.
  bool Caught = false;
  for (int Poll = 0; Poll < 200000 && !Caught; ++Poll) {
    std::error_code Ec;
    for (fs::directory_iterator It(Dir / "r", Ec), End; !Ec && It != End && !Caught;
         It.increment(Ec)) {
      if (It->path().filename().string().front() == '.' && It->is_directory())
        Caught = fs::exists(It->path() / "frame-000005.png");
    }
    if (waitpid(Pid, nullptr, WNOHANG) == Pid) break;
    usleep(100);
  }
  if (Caught) kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  ASSERT_TRUE(Caught) << "the host finished before it was seen drawing";
  EXPECT_EQ(Sizes(), (std::map<std::pair<int, int>, int>{{{32, 24}, 30}}))
      << "the earlier run is whole, and none of the new one is among it";

  const Outcome R =
      H({"render", "out/demo.k3d", "--out", "r", "--frames", "12", "--size", "48x36", "--force"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "removed 18 frames of an earlier run")) << R.Out;
  EXPECT_EQ(Sizes(), (std::map<std::pair<int, int>, int>{{{48, 36}, 12}}));
  EXPECT_TRUE(Hidden(Dir / "r").empty()) << "what the killed run left is gone";
}

}  // namespace
