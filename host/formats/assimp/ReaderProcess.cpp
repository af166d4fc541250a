// SPDX-License-Identifier: Apache-2.0
#include "host/formats/assimp/ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/base/HostError.h"
#include "host/formats/assimp/ModelWire.h"

namespace kestrel {
namespace {

constexpr const char* kReaderFile = "kestrel-model-reader";

// The file descriptors of a pipe, closed when dropped.
struct TFd {
  int Fd = -1;
  TFd() = default;
  explicit TFd(int F) : Fd(F) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Close(); }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// The reader's CPU time limit: a second beyond its wall time, so that the host's clock, which
// starts before the reader does, stops a spinning reader first, however late a loaded machine
// wakes the host. The CPU limit stays for a host that can no longer watch.
int64_t CpuSeconds(const TReaderLimits& L) { return int64_t{L.Seconds} + 1; }

// In the child between fork and exec, so only calls that are safe there: the limits (which
// the reader cannot raise again), standard input and error on /dev/null, standard output on
// the pipe, no other descriptor of the host's.
[[noreturn]] void BecomeReader(int Out, int Null, const TReaderLimits& L, char* const* Argv) {
  const auto Limit = [](int Resource, rlim_t Soft, rlim_t Hard) {
    const rlimit R{Soft, Hard};
    return ::setrlimit(Resource, &R) == 0;
  };
  const auto Seconds = static_cast<rlim_t>(CpuSeconds(L));
  const bool Ok = Limit(RLIMIT_CPU, Seconds, Seconds + 1) &&
                  Limit(RLIMIT_AS, L.MemoryBytes, L.MemoryBytes) && Limit(RLIMIT_FSIZE, 0, 0) &&
                  Limit(RLIMIT_CORE, 0, 0) && Limit(RLIMIT_NOFILE, 64, 64) &&
                  ::dup2(Null, 0) == 0 && ::dup2(Out, 1) == 1 && ::dup2(Null, 2) == 2 &&
                  ::close_range(3, ~0U, 0) == 0;
  if (Ok) {
    char* const Env[] = {nullptr};
    ::execve(Argv[0], Argv, Env);
  }
  ::_exit(127);
}

std::string SignalName(int Sig) {
  const char* Abbrev = ::sigabbrev_np(Sig);
  return Abbrev ? std::string("SIG") + Abbrev : "signal " + std::to_string(Sig);
}

// Why the reader, ended with Status, gave no answer; "" when it answered.
std::string WhyStopped(int Status, const TReaderLimits& L, bool TimedOut, bool TooLong) {
  const std::string Secs = std::to_string(L.Seconds) + " s";
  if (TimedOut) return "it took longer than " + Secs;
  if (TooLong) return "its result passed " + std::to_string(kMaxWireBytes >> 20) + " MiB";
  if (WIFSIGNALED(Status)) {
    const int Sig = WTERMSIG(Status);
    if (Sig == SIGXCPU)
      return "SIGXCPU: it used more than " + std::to_string(CpuSeconds(L)) + " s of CPU time";
    if (Sig == SIGSYS) return "SIGSYS: a system call the reader is not allowed";
    return SignalName(Sig);
  }
  const int Code = WEXITSTATUS(Status);
  if (Code == 0) return {};
  if (Code == kReaderOutOfMemory)
    return "it ran out of its " + std::to_string(L.MemoryBytes >> 20) + " MiB of memory";
  if (Code == kReaderUnconfined) return "it could not confine itself";
  if (Code == 127) return "it could not be started";
  return "exit status " + std::to_string(Code);
}

// What the reader writes, up to its end or to the deadline; TimedOut or TooLong say which
// stopped the reading early.
std::string Collect(int In, std::chrono::steady_clock::time_point Deadline, bool& TimedOut,
                    bool& TooLong) {
  std::string Got;
  std::vector<char> Chunk(std::size_t{1} << 20);
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      TimedOut = true;
      return Got;
    }
    pollfd P{In, POLLIN, 0};
    const int R = ::poll(&P, 1, static_cast<int>(std::min<long long>(Left.count(), 1000)));
    if (R < 0 && errno != EINTR) return Got;
    if (R <= 0) continue;
    const ssize_t N = ::read(In, Chunk.data(), Chunk.size());
    if (N < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (N <= 0) return Got;
    if (Got.size() + static_cast<std::size_t>(N) > kMaxWireBytes) {
      TooLong = true;
      return Got;
    }
    Got.append(Chunk.data(), static_cast<std::size_t>(N));
  }
}

// Waits for the child to end, up to the deadline; then ends it. Gives its status.
int Reap(pid_t Pid, std::chrono::steady_clock::time_point Deadline, bool& TimedOut) {
  int Status = 0;
  for (;;) {
    const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
    if (R == Pid) return Status;
    if (R < 0 && errno != EINTR) return Status;
    if (TimedOut || std::chrono::steady_clock::now() >= Deadline) {
      TimedOut = true;
      ::kill(Pid, SIGKILL);
      while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
      }
      return Status;
    }
    ::usleep(1000);
  }
}

}  // namespace

std::string FindModelReader() {
  if (const char* Env = std::getenv("KESTREL_MODEL_READER"); Env && *Env) return Env;
  std::error_code Ec;
  const std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  const std::string Dir = Ec ? std::string(".") : Exe.parent_path().string();
  const std::string Beside = Dir + "/" + kReaderFile;
  if (std::filesystem::exists(Beside, Ec)) return Beside;
#ifdef KESTREL_INSTALLED_READER
  // As the plug-in: the way from the program's directory, so a moved tree still works.
  const std::string Installed = Dir + "/" + KESTREL_INSTALLED_READER;
  if (std::filesystem::exists(Installed, Ec)) return Installed;
#endif
#ifdef KESTREL_BUILT_READER
  if (std::filesystem::exists(KESTREL_BUILT_READER, Ec)) return KESTREL_BUILT_READER;
#endif
  return Beside;
}

TModelGraph ReadModelIsolated(const std::string& Model, const std::string& Reader,
                              const TReaderLimits& Limits) {
  // The reader is confined to the folder the model really lies in.
  std::error_code Ec;
  const std::filesystem::path Real = std::filesystem::canonical(Model, Ec);
  if (Ec || !std::filesystem::is_regular_file(Real, Ec))
    throw HostError(Model + ": cannot open: not a regular file or does not exist");
  if (::access(Reader.c_str(), X_OK) != 0)
    throw HostError(Model + ": the model reader " + Reader +
                    " cannot be run: " + std::strerror(errno));
  std::vector<std::string> Args{Reader, Real.parent_path().string(), Real.filename().string(),
                                std::to_string(Limits.MaxNodes)};
  if (Limits.AnyFormat) Args.push_back("--any-format");
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC) != 0)
    throw HostError(Model + ": cannot make a pipe for the model reader: " + std::strerror(errno));
  TFd In(Ends[0]), Out(Ends[1]);
  TFd Null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Limits.Seconds);
  const pid_t Pid = ::fork();
  if (Pid < 0) throw HostError(Model + ": cannot start the model reader: " + std::strerror(errno));
  if (Pid == 0) BecomeReader(Out.Fd, Null.Fd, Limits, Argv.data());
  Out.Close();
  bool TimedOut = false, TooLong = false;
  const std::string Bytes = Collect(In.Fd, Deadline, TimedOut, TooLong);
  if (TooLong) ::kill(Pid, SIGKILL);
  const int Status = Reap(Pid, Deadline, TimedOut);
  const std::string Why = WhyStopped(Status, Limits, TimedOut, TooLong);
  if (!Why.empty()) throw HostError(Model + ": the model reader stopped (" + Why + ")");
  TReaderAnswer A;
  try {
    A = DecodeAnswer(Bytes);
  } catch (const TWireError& E) {
    throw HostError(Model + ": the model reader's result is damaged (" + E.what() + ")");
  }
  if (!A.Model) throw HostError(Model + ": " + A.Refusal);
  return std::move(*A.Model);
}

}  // namespace kestrel
