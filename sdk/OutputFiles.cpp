// SPDX-License-Identifier: Apache-2.0
#include "OutputFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <streambuf>
#include <system_error>
#include <thread>

#include "Error.h"
#include "Internal.h"

namespace kestrel {

namespace fs = std::filesystem;

bool SameFile(const fs::path& A, const fs::path& B) {
  std::error_code Ec;
  return fs::equivalent(A, B, Ec) && !Ec;
}

void MakeDirectory(const std::string& Dir) {
  std::error_code Ec;
  fs::create_directories(Dir, Ec);
  if (Ec || !fs::is_directory(Dir, Ec)) {
    throw Error(Dir + ": cannot make the output directory: " +
                (Ec ? Ec.message() : std::string("not a directory")));
  }
}

namespace {

std::string Errno(int E) { return std::strerror(E ? E : EIO); }

std::string KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISLNK(Mode)) return "a symbolic link";
  return "not a regular file";
}

// --- named temporaries, removed on SIGINT and SIGTERM -----------------------------------------

// The names of the named temporaries now open, for the signal handler: it may only read them,
// so each slot is filled before it is marked ready.
struct TTempSlot {
  std::atomic<bool> Taken{false};
  std::atomic<bool> Ready{false};
  char Path[PATH_MAX];
};
std::array<TTempSlot, 16> TempSlots;

extern "C" void RemoveTemporaries(int Signal) {
  for (TTempSlot& S : TempSlots) {
    if (S.Ready.load()) ::unlink(S.Path);
  }
  // Ended as the signal would have ended the process (it is delivered once this returns).
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

void InstallSignalHandlers() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction Old {};
      // A signal the caller ignores or handles stays so.
      if (::sigaction(Signal, nullptr, &Old) != 0 || Old.sa_handler != SIG_DFL) continue;
      struct sigaction New {};
      New.sa_handler = RemoveTemporaries;
      sigemptyset(&New.sa_mask);
      ::sigaction(Signal, &New, nullptr);
    }
  });
}

int TakeSlot(const std::string& Path) {
  if (Path.size() >= PATH_MAX) return -1;
  for (std::size_t I = 0; I < TempSlots.size(); ++I) {
    bool Free = false;
    if (TempSlots[I].Taken.compare_exchange_strong(Free, true)) {
      std::memcpy(TempSlots[I].Path, Path.c_str(), Path.size() + 1);
      TempSlots[I].Ready.store(true);
      return static_cast<int>(I);
    }
  }
  return -1;
}

void FreeSlot(int Slot) {
  if (Slot < 0) return;
  TempSlots[static_cast<std::size_t>(Slot)].Ready.store(false);
  TempSlots[static_cast<std::size_t>(Slot)].Taken.store(false);
}

// ".kestrel-PID-XXXXXX.tmp": short whatever the destination's name, and recognisable.
constexpr const char* kTempPrefix = ".kestrel-";
constexpr const char* kTempSuffix = ".tmp";

std::string TempName(const std::string& Dir, const std::string& Unique) {
  return (fs::path(Dir) / (kTempPrefix + std::to_string(::getpid()) + "-" + Unique + kTempSuffix))
      .string();
}

// Removes, once per folder and process, the named temporaries that processes which no longer
// run left in Dir (killed before they could remove them).
void RemoveLeftovers(const std::string& Dir) {
  static std::mutex Lock;
  static std::set<std::string> Done;
  {
    const std::lock_guard<std::mutex> Guard(Lock);
    if (!Done.insert(Dir).second) return;
  }
  DIR* D = ::opendir(Dir.c_str());
  if (!D) return;
  const std::size_t Prefix = std::strlen(kTempPrefix), Suffix = std::strlen(kTempSuffix);
  while (const dirent* E = ::readdir(D)) {
    const std::string_view Name = E->d_name;
    if (Name.size() < Prefix + Suffix + 9 || Name.substr(0, Prefix) != kTempPrefix ||
        Name.substr(Name.size() - Suffix) != kTempSuffix)
      continue;
    const std::string_view Rest = Name.substr(Prefix);
    const std::size_t Dash = Rest.find('-');
    if (Dash == 0 || Dash == std::string_view::npos) continue;
    long Pid = 0;
    bool Digits = true;
    for (const char C : Rest.substr(0, Dash)) {
      if (C < '0' || C > '9' || Pid > INT_MAX / 10) Digits = false;
      Pid = Pid * 10 + (C - '0');
    }
    if (!Digits || Pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH) continue;
    struct stat St {};
    if (::fstatat(::dirfd(D), E->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode))
      ::unlinkat(::dirfd(D), E->d_name, 0);
  }
  ::closedir(D);
}

std::string RandomPart() {
  static std::mutex Lock;
  static std::mt19937_64 Random(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  static constexpr char Letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::lock_guard<std::mutex> Guard(Lock);
  std::string S(6, 'x');
  for (char& C : S) C = Letters[Random() % (sizeof Letters - 1)];
  return S;
}

// Where a symbolic link chain ends: the path of the file it names (which need not exist).
std::string FollowLinks(const std::string& Path) {
  std::string Current = Path;
  for (int Hops = 0; Hops < 40; ++Hops) {
    struct stat St {};
    if (::lstat(Current.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Current;
    std::string Target(PATH_MAX, '\0');
    const ssize_t N = ::readlink(Current.c_str(), Target.data(), Target.size());
    if (N < 0) throw Error(Path + ": cannot follow the link: " + Errno(errno));
    Target.resize(static_cast<std::size_t>(N));
    const fs::path Next(Target);
    Current = Next.is_absolute() ? Target : (fs::path(Current).parent_path() / Next).string();
  }
  throw Error(Path + ": cannot write: " + Errno(ELOOP));
}

// The temporary of one write; what is left of it goes when it is destroyed.
struct TTemp {
  std::unique_ptr<char[]> Buffer;  // File's; outlives it
  int Fd = -1;
  std::FILE* File = nullptr;
  std::string Named;  // the temporary's name while it has one
  int Slot = -1;

  TTemp() = default;
  TTemp(const TTemp&) = delete;
  TTemp& operator=(const TTemp&) = delete;
  ~TTemp() {
    if (File)
      std::fclose(File);
    else if (Fd >= 0)
      ::close(Fd);
    if (!Named.empty()) ::unlink(Named.c_str());
    FreeSlot(Slot);
  }
  void Name(const std::string& N) {
    Named = N;
    Slot = TakeSlot(N);
  }
  void Forget() {
    Named.clear();
    FreeSlot(Slot);
    Slot = -1;
  }
};

// The process's umask, read without changing it (another thread may be making a file): from
// /proc, else by setting and restoring it once.
mode_t CurrentUmask() {
  if (std::FILE* Status = std::fopen("/proc/self/status", "re")) {
    char Line[256];
    unsigned Mask = 0;
    bool Found = false;
    while (!Found && std::fgets(Line, sizeof Line, Status))
      Found = std::sscanf(Line, "Umask: %o", &Mask) == 1;
    std::fclose(Status);
    if (Found) return static_cast<mode_t>(Mask);
  }
  static const mode_t Once = [] {
    const mode_t M = ::umask(022);
    ::umask(M);
    return M;
  }();
  return Once;
}

// Runs Commit on a thread of its own while Meanwhile runs on this one, and throws what Commit
// threw once both are done. Without Meanwhile, or without a thread to be had, one after the
// other.
void CommitWhile(const std::function<void()>& Commit, const std::function<void()>& Meanwhile) {
  if (!Meanwhile) return Commit();
  std::exception_ptr Failure;
  std::optional<std::jthread> Committing;
  try {
    Committing.emplace([&] {
      try {
        Commit();
      } catch (...) {
        Failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    Meanwhile();
    return Commit();
  }
  Meanwhile();  // should it throw, the commit is still waited for as Committing goes
  Committing->join();
  if (Failure) std::rethrow_exception(Failure);
}

// Puts the written temporary T in place of Target: synced to disk, given a name when it has
// none, closed, and renamed over Target. Path names the destination in messages.
void Commit(TTemp& T, const std::string& Path, const std::string& Target, const std::string& Dir,
            bool Unnamed) {
  if (::fsync(T.Fd) != 0) throw Error(Path + ": cannot write: " + Errno(errno));

  if (Unnamed) {
    // An unnamed file is given a name only now, when it is whole, and renamed over the target
    // at once: only a kill in between leaves it, under the name the next write removes.
    const std::string Self = "/proc/self/fd/" + std::to_string(T.Fd);
    for (int Try = 0;; ++Try) {
      const std::string Name = TempName(Dir, RandomPart());
      T.Name(Name);
      if (::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int E = errno;
      T.Forget();
      if (E != EEXIST || Try > 100) throw Error(Path + ": cannot write: " + Errno(E));
    }
  }
  std::FILE* File = T.File;
  T.File = nullptr;
  T.Fd = -1;
  if (std::fclose(File) != 0) throw Error(Path + ": cannot write: " + Errno(errno));
  // The folder is not synced after the rename: a crash then leaves the old file or the new one,
  // each whole, and a sync of the folder per file would double the cost of every frame.
  if (std::rename(T.Named.c_str(), Target.c_str()) != 0)
    throw Error(Path + ": cannot write: " + Errno(errno));
  T.Forget();
}

void WriteStandardOutput(const std::function<bool(std::FILE*)>& Write) {
  std::fflush(stdout);
  errno = 0;
  const bool Ok = Write(stdout);
  if (!Ok || std::fflush(stdout) != 0 || std::ferror(stdout))
    throw Error("cannot write to standard output: " + Errno(errno));
}

// The reason of the first write to standard output that failed, 0 while none did.
std::atomic<int> StandardOutputFailure{0};

void NoteStandardOutputFailure() {
  int None = 0;
  StandardOutputFailure.compare_exchange_strong(None, errno ? errno : EIO);
}

// std::cout's buffer: stdout's own, as a stream synced with stdio has, and the reason of the
// first failure kept.
class TKeepingBuf : public std::streambuf {
 protected:
  int overflow(int C) override {
    if (C == traits_type::eof()) return traits_type::not_eof(C);
    if (std::fputc(C, stdout) == EOF) {
      NoteStandardOutputFailure();
      return traits_type::eof();
    }
    return C;
  }
  std::streamsize xsputn(const char* S, std::streamsize N) override {
    const std::size_t Put = std::fwrite(S, 1, static_cast<std::size_t>(N), stdout);
    if (Put < static_cast<std::size_t>(N)) NoteStandardOutputFailure();
    return static_cast<std::streamsize>(Put);
  }
  int sync() override {
    if (std::fflush(stdout) == 0) return 0;
    NoteStandardOutputFailure();
    return -1;
  }
};

}  // namespace

void KeepStandardOutputFailure() {
  // Put back when the program ends, before std::cout's last flush, which would otherwise reach
  // a buffer already destroyed.
  struct TInstalled {
    TKeepingBuf Buf;
    std::streambuf* Old = std::cout.rdbuf(&Buf);
    ~TInstalled() {
      std::cout.flush();
      std::cout.rdbuf(Old);
    }
  };
  static TInstalled Installed;
}

void CheckStandardOutput() {
  errno = 0;
  std::cout.flush();
  const bool Failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  const int Kept = StandardOutputFailure.load();
  const int E = Kept ? Kept : errno;
  // The reason: of the first write that failed, when KeepStandardOutputFailure kept it, else of
  // this flush, if it met one.
  if (Failed) {
    throw Error(std::string("cannot write to standard output") +
                (E ? std::string(": ") + std::strerror(E) : std::string()));
  }
}

std::string NotARegularFile(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0 || S_ISREG(St.st_mode)) return {};
  return KindOf(St.st_mode);
}

void WriteFileWhole(const std::string& Path, LinkRule Links,
                    const std::function<bool(std::FILE*)>& Write,
                    const std::function<void()>& Meanwhile) {
  if (Path == "-") return WriteStandardOutput(Write);
  InstallSignalHandlers();

  // What is replaced: the file itself, or with Follow the end of its chain of links.
  // A link to what is not a regular file (/dev/stdout on a pipe) is refused by what it names.
  if (Links == LinkRule::Follow) {
    if (const std::string Kind = NotARegularFile(Path); !Kind.empty()) {
      throw Error(Path + ": not a regular file but " + Kind +
                  "; nothing was written (\"-\" writes to standard output)");
    }
  }
  struct stat Link {};
  const bool IsLink = ::lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode);
  const std::string Target = IsLink && Links == LinkRule::Follow ? FollowLinks(Path) : Path;
  struct stat St {};
  const bool Exists = ::lstat(Target.c_str(), &St) == 0;
  if (Exists && !S_ISREG(St.st_mode) && !(S_ISLNK(St.st_mode) && Links == LinkRule::Replace)) {
    std::string Kind = KindOf(St.st_mode);
    if (IsLink && Links == LinkRule::Follow) Kind = "a link to " + Kind;
    throw Error(Path + ": not a regular file but " + Kind +
                "; nothing was written (\"-\" writes to standard output)");
  }
  const fs::path TargetPath(Target);
  const std::string Dir =
      TargetPath.has_parent_path() ? TargetPath.parent_path().string() : std::string(".");
  RemoveLeftovers(Dir);

  const mode_t Mask = CurrentUmask();
  TTemp T;
  bool Unnamed = true;
  // An unnamed file is named through /proc/self/fd, without which it could never be linked.
  static const bool CanName = ::access("/proc/self/fd", X_OK) == 0;
  T.Fd = CanName ? ::open(Dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
  if (!CanName) errno = EOPNOTSUPP;
  if (T.Fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw Error(Path + ": cannot write: " + Errno(errno));
    // No unnamed files here: a named one, which the signal handler knows about.
    Unnamed = false;
    std::string Template = TempName(Dir, "XXXXXX");
    T.Fd = ::mkostemps(Template.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
    if (T.Fd < 0) throw Error(Path + ": cannot write: " + Errno(errno));
    T.Name(Template);
    ::fchmod(T.Fd, 0666 & ~Mask);
  }
  T.File = ::fdopen(T.Fd, "wb");
  if (!T.File) throw Error(Path + ": cannot write: " + Errno(errno));
  T.Buffer = GiveLargeBuffer(T.File);

  errno = 0;
  bool Ok = Write(T.File);
  int Failure = errno;
  if (Ok && (std::fflush(T.File) != 0 || std::ferror(T.File))) Ok = false, Failure = errno;
  if (!Ok) throw Error(Path + ": cannot write: " + Errno(Failure));
  if (Exists && S_ISREG(St.st_mode)) {
    // The owner where this process may set it (root, or a file of its own), else the group
    // alone (a member of it may); then the bits, which a change of owner may have cleared.
    if (::fchown(T.Fd, St.st_uid, St.st_gid) != 0)
      (void)::fchown(T.Fd, static_cast<uid_t>(-1), St.st_gid);
    ::fchmod(T.Fd, St.st_mode & 07777);
  }
  CommitWhile([&] { Commit(T, Path, Target, Dir, Unnamed); }, Meanwhile);
}

}  // namespace kestrel
