// SPDX-License-Identifier: Apache-2.0
// An error log that cannot be written changes nothing but the log: the load gives the same
// object, every message still reaches the box, and nothing waits.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "Seeds.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

const bool Registered = UseHostRegistry();

std::vector<std::string>& Shown() {
  static std::vector<std::string> Messages;
  return Messages;
}

// What a load gave: the object saved again, and the messages in the box.
struct Result {
  Bytes Saved;
  std::vector<std::string> Messages;
};

// A shape cut in the middle of its facets: several reports.
Bytes Damaged() {
  const Bytes& Shape = SeedNamed("shape").Data;
  return Bytes(Shape.begin(), Shape.begin() + static_cast<std::ptrdiff_t>(Shape.size() * 2 / 3));
}

Result LoadDamaged() {
  Shown().clear();
  auto Obj = LoadBytes(Damaged());
  return {kestrel::fuzz::Saved(Obj.get()), Shown()};
}

class LogFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Registered);
    Dir_ =
        fs::temp_directory_path() / ("kestrel-log-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir_);
    fs::create_directories(Dir_);
    SavedName_ = ErrorLogName;
    ErrorLogName = (Dir_ / "errors.txt").string();
    LogErrorsToFile = true;
    ShowErrorBox = true;
    kestrel::SetErrorBox([](const std::string& M) { Shown().push_back(M); });
  }
  void TearDown() override {
    kestrel::SetErrorBox(nullptr);
    ErrorLogName = SavedName_;
    LogErrorsToFile = false;
    fs::remove_all(Dir_);
  }
  // The result with a log that can be written, and that log's content.
  Result Baseline() {
    const Result R = LoadDamaged();
    std::string Expected;
    for (const std::string& M : R.Messages) Expected += M + "\r\n";
    std::ifstream In(ErrorLogName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()),
              Expected)
        << "a writable log holds every message, one line each";
    fs::remove(ErrorLogName);
    return R;
  }

  fs::path Dir_;

 private:
  std::string SavedName_;
};

TEST_F(LogFailureTest, ALogThatCannotBeWrittenChangesNothingElse) {
  const Result Expected = Baseline();
  ASSERT_GE(Expected.Messages.size(), 2u);
  struct Case {
    const char* What;
    void (*Make)(const fs::path& Log);
  };
  const Case Cases[] = {
      {"a directory", [](const fs::path& Log) { fs::create_directory(Log); }},
      {"a symbolic link to /dev/full",
       [](const fs::path& Log) { fs::create_symlink("/dev/full", Log); }},
      // Opening a FIFO for writing waits for a reader; the log must not.
      {"a FIFO without a reader",
       [](const fs::path& Log) { ASSERT_EQ(mkfifo(Log.c_str(), 0600), 0); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    C.Make(ErrorLogName);
    alarm(30);  // a report that waits would hang the test: end it instead
    const Result Got = LoadDamaged();
    alarm(0);
    EXPECT_EQ(Got.Saved, Expected.Saved) << "the load gives the same object";
    EXPECT_EQ(Got.Messages, Expected.Messages) << "every message still reaches the box";
    fs::remove(ErrorLogName);
  }
}

// Root ignores file modes, so only a read-only mount keeps it from writing. The child makes
// the namespaces that `unshare -rm` makes (a user namespace mapping it to root, a mount
// namespace of its own), covers the log's folder with a read-only tmpfs and loads there.
TEST_F(LogFailureTest, ALogOnAReadOnlyMountChangesNothingElse) {
  const Result Expected = Baseline();
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const uid_t Uid = getuid();
  const gid_t Gid = getgid();
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Pipe[0]);
    const auto Put = [&](const void* P, std::size_t N) {
      if (write(Pipe[1], P, N) != static_cast<ssize_t>(N)) _exit(2);
    };
    const auto PutString = [&](const std::string& S) {
      const auto N = static_cast<uint32_t>(S.size());
      Put(&N, 4);
      Put(S.data(), S.size());
    };
    const auto Skip = [&](const std::string& Step) {
      Put("S", 1);
      PutString(Step + ": " + std::strerror(errno));
      _exit(0);
    };
    const auto Map = [&](const char* File, const std::string& Line) {
      const int Fd = open(File, O_WRONLY);
      const bool Ok = Fd >= 0 && write(Fd, Line.data(), Line.size()) == ssize_t(Line.size());
      if (Fd >= 0) close(Fd);
      if (!Ok) Skip(std::string("write ") + File);
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) Skip("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    Map("/proc/self/setgroups", "deny");
    Map("/proc/self/uid_map", "0 " + std::to_string(Uid) + " 1");
    Map("/proc/self/gid_map", "0 " + std::to_string(Gid) + " 1");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      Skip("mount --make-rprivate /");
    if (mount("kestrel-ro", Dir_.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
      Skip("mount -t tmpfs -o ro");
    const int Probe = open(ErrorLogName.c_str(), O_WRONLY | O_CREAT, 0666);
    const int ProbeErrno = errno;
    const Result Got = LoadDamaged();
    Put("R", 1);
    PutString(Probe < 0 && ProbeErrno == EROFS ? "read-only" : "writable");
    PutString(std::string(Got.Saved.begin(), Got.Saved.end()));
    const auto N = static_cast<uint32_t>(Got.Messages.size());
    Put(&N, 4);
    for (const std::string& M : Got.Messages) PutString(M);
    _exit(0);
  }
  close(Pipe[1]);
  std::string Reply;
  for (char Buffer[4096];;) {
    pollfd P{Pipe[0], POLLIN, 0};
    if (poll(&P, 1, 30000) <= 0) {  // nothing may wait: a child that hangs fails the test
      kill(Child, SIGKILL);
      ADD_FAILURE() << "the load on a read-only mount did not finish";
      break;
    }
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
    if (N <= 0) break;
    Reply.append(Buffer, static_cast<std::size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child crashed: " << Status;

  std::size_t At = 1;
  const auto Take = [&]() {
    uint32_t N = 0;
    if (At + 4 > Reply.size()) return std::string();
    std::memcpy(&N, Reply.data() + At, 4);
    std::string S = Reply.substr(At + 4, N);
    At += 4 + N;
    return S;
  };
  ASSERT_FALSE(Reply.empty());
  if (Reply[0] == 'S') GTEST_SKIP() << "no read-only mount can be made here: " << Take();
  EXPECT_EQ(Take(), "read-only") << "the log's folder must really refuse writes";
  const std::string Saved = Take();
  EXPECT_EQ(Bytes(Saved.begin(), Saved.end()), Expected.Saved) << "the load gives the same object";
  uint32_t Count = 0;
  ASSERT_LE(At + 4, Reply.size());
  std::memcpy(&Count, Reply.data() + At, 4);
  At += 4;
  std::vector<std::string> Messages;
  for (uint32_t I = 0; I < Count; ++I) Messages.push_back(Take());
  EXPECT_EQ(Messages, Expected.Messages) << "every message still reaches the box";
}

}  // namespace
