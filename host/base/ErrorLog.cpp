// SPDX-License-Identifier: Apache-2.0
#include "host/base/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/base/HostError.h"
#include "sdk/OutputFiles.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A descriptor closed when it goes.
struct TFd {
  int Fd = -1;
  explicit TFd(int F) : Fd(F) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

bool SameInode(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// What a named file (links followed) or "-" (the stream Std) is, when it exists.
std::optional<struct stat> Identity(const std::string& Name, int Std) {
  struct stat St {};
  const int R = Name == "-" ? ::fstat(Std, &St) : ::stat(Name.c_str(), &St);
  if (R != 0) return std::nullopt;
  return St;
}

// The bytes of a log: Windows-1251 text in lines, never control bytes other than tab and line
// breaks. How many of its first bytes are looked at: a stored object or an image shows itself in
// its first few.
constexpr std::size_t kLookedAt = 64 * 1024;
bool IsLogByte(unsigned char C) { return C >= 0x20 || C == '\t' || C == '\n' || C == '\r'; }

// Why the file open on Fd is no text log, or empty when it may be one.
std::string NotATextLog(int Fd) {
  std::string Head(kLookedAt, '\0');
  const ssize_t N = ::pread(Fd, Head.data(), Head.size(), 0);
  if (N < 0) return std::string("it cannot be read: ") + std::strerror(errno);
  // A stored object starts with its class name: a length below 256, then "T".
  if (N >= 5 && Head[4] == 'T' && Head[1] == 0 && Head[2] == 0 && Head[3] == 0 && Head[0] != 0)
    return "it holds a stored object";
  for (ssize_t I = 0; I < N; ++I) {
    const auto C = static_cast<unsigned char>(Head[I]);
    if (!IsLogByte(C)) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "0x%02x", C);
      return "byte " + std::to_string(I) + " is " + Hex + ", which no text log holds";
    }
  }
  return {};
}

}  // namespace

void CheckErrorLog(const std::string& Path, const TCommandFiles& Files) {
  const auto Refuse = [&Path](const std::string& Why) {
    throw HostError(Path + ": cannot be the error log: " + Why + "; nothing was done");
  };
  struct stat Before {};
  const bool Existed = ::stat(Path.c_str(), &Before) == 0;
  if (const std::string Kind = NotARegularFile(Path); !Kind.empty())
    Refuse("not a regular file but " + Kind);

  // Without O_NONBLOCK a FIFO put in its place meanwhile would wait for a reader.
  const TFd Log(::open(Path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (Log.Fd < 0) Refuse(std::string("cannot open it for appending: ") + std::strerror(errno));
  struct stat St {};
  if (::fstat(Log.Fd, &St) != 0)
    Refuse(std::string("cannot tell what it is: ") + std::strerror(errno));
  // A log this check made is removed again, whatever it finds.
  struct TMade {
    const std::string* Name = nullptr;
    ~TMade() {
      if (Name) ::unlink(Name->c_str());
    }
  } Made;
  if (!Existed && S_ISREG(St.st_mode) && St.st_size == 0) Made.Name = &Path;
  if (!S_ISREG(St.st_mode)) Refuse("not a regular file");

  for (const std::string& In : Files.Inputs) {
    const auto Id = Identity(In, STDIN_FILENO);
    if (Id && SameInode(*Id, St))
      Refuse("it is the command's input" + (In == "-" ? std::string(" (standard input)") : ""));
  }
  for (const std::string& Out : Files.Outputs) {
    const auto Id = Identity(Out, STDOUT_FILENO);
    if (Id && SameInode(*Id, St))
      Refuse("it is the command's output" + (Out == "-" ? std::string(" (standard output)") : ""));
  }
  const std::optional<struct stat> Folder =
      Identity(fs::path(Path).has_parent_path() ? fs::path(Path).parent_path().string() : ".", -1);
  for (const std::string& Dir : Files.OutputDirs) {
    const auto Id = Identity(Dir, -1);
    if (Id && Folder && SameInode(*Id, *Folder))
      Refuse("it lies in the command's output folder " + Dir);
  }

  if (Existed) {
    const TFd Read(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (Read.Fd < 0)
      Refuse(std::string("cannot read it to see that it is a text log: ") + std::strerror(errno));
    struct stat Same {};
    if (::fstat(Read.Fd, &Same) != 0 || !SameInode(Same, St))
      Refuse("it changed while it was looked at");
    if (const std::string Why = NotATextLog(Read.Fd); !Why.empty())
      Refuse("not a text log: " + Why);
  }
}

}  // namespace kestrel
