// SPDX-License-Identifier: Apache-2.0
#include "Plugin.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "Internal.h"
#include "Kestrel.h"
#include "Path.h"
#include "Scene3D.h"
#include "SceneFile.h"

namespace kestrel {
namespace {

// The plug-in's error log: an anonymous file that it opens by the name /proc/self/fd/N for
// every report and appends one message and CR LF to. -1 until the plug-in is opened.
int PluginLog = -1;
// The plug-in's record, as linked into this module's registry.
const TStoredRec* LinkedRec = nullptr;

// Points the library about to be loaded at PluginLog, box off (see Kestrel.h). Without an
// anonymous file (an old kernel) the library keeps its defaults.
void RouteLibraryReports() {
  if (PluginLog < 0) PluginLog = memfd_create("kestrel-plugin-errors", MFD_CLOEXEC);
  if (PluginLog < 0) return;
  const std::string Name = "/proc/self/fd/" + std::to_string(PluginLog);
  setenv("KESTREL_ERROR_LOG", Name.c_str(), 1);
  setenv("KESTREL_ERROR_BOX", "0", 1);
}

// The settings were taken at the library's start; nothing the host starts inherits them.
void ForgetLibraryReports() {
  unsetenv("KESTREL_ERROR_LOG");
  unsetenv("KESTREL_ERROR_BOX");
}

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
constexpr uint16_t kMachine = EM_NONE;  // not checked
#endif

// Whether [Offset, Offset + Size) lies inside a file of FileSize bytes.
bool Inside(uint64_t Offset, uint64_t Size, uint64_t FileSize) {
  return Offset <= FileSize && Size <= FileSize - Offset;
}

// The system loader maps a library's segments as they are given: one that reaches past the end
// of a truncated file faults (SIGBUS) when it is touched, inside dlopen. So the file is looked
// at first: a 64-bit shared object of this machine whose headers and segments lie inside it.
void CheckLibraryFile(const std::string& Path) {
  const auto Refuse = [&](const std::string& Why) {
    throw Error("cannot load the plug-in " + Path + ": " + Why);
  };
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Refuse(std::strerror(errno));
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } Close{Fd};
  struct stat St {};
  if (::fstat(Fd, &St) != 0) Refuse(std::strerror(errno));
  if (!S_ISREG(St.st_mode)) Refuse("not a regular file");
  const auto Size = static_cast<uint64_t>(St.st_size);
  const auto ReadAt = [&](void* To, std::size_t Count, uint64_t At) {
    return Inside(At, Count, Size) &&
           ::pread(Fd, To, Count, static_cast<off_t>(At)) == static_cast<ssize_t>(Count);
  };
  Elf64_Ehdr H{};
  if (!ReadAt(&H, sizeof H, 0) || std::memcmp(H.e_ident, ELFMAG, SELFMAG) != 0)
    Refuse("not an ELF shared library");
  if (H.e_ident[EI_CLASS] != ELFCLASS64 || H.e_ident[EI_DATA] != ELFDATA2LSB ||
      H.e_type != ET_DYN || (kMachine != EM_NONE && H.e_machine != kMachine))
    Refuse("not a shared library for this machine (64-bit, little-endian, of this processor)");
  if (H.e_phentsize != sizeof(Elf64_Phdr) || H.e_phnum == 0 ||
      !Inside(H.e_phoff, uint64_t{H.e_phnum} * sizeof(Elf64_Phdr), Size))
    Refuse("damaged: its program headers lie outside the file");
  const std::string Cut =
      "truncated or damaged: the file has " + std::to_string(Size) + " bytes, but its ";
  for (uint16_t I = 0; I < H.e_phnum; ++I) {
    Elf64_Phdr P{};
    if (!ReadAt(&P, sizeof P, H.e_phoff + uint64_t{I} * sizeof P)) Refuse("cannot read it");
    if (P.p_filesz > 0 && !Inside(P.p_offset, P.p_filesz, Size)) {
      Refuse(Cut + "segment " + std::to_string(I) + " reaches byte " +
             std::to_string(P.p_offset + P.p_filesz));
    }
  }
  if (H.e_shoff != 0 && !Inside(H.e_shoff, uint64_t{H.e_shnum} * H.e_shentsize, Size))
    Refuse(Cut + "section headers lie past its end");
}

// A plug-in that loads but cannot read the paths it writes (its own registry lacks the core's
// classes, say) would make every scene with a path look damaged. It is tried once, in memory:
// a path of two control points made by its record, which must read back what it was given.
void CheckPluginReadsItsPaths(const std::string& Path) {
  TMarker Points[2] = {DefaultMarker, DefaultMarker};
  Points[1].Position = {1, 2, 3};
  try {
    (void)MakePath({{Points[0], Points[1]}});
  } catch (const Error&) {
    throw Error("the plug-in " + Path +
                " cannot read back a path it wrote itself (its own classes are missing or "
                "broken): the plug-in is at fault, not the scene files; name a sound one "
                "with --plugin");
  }
}

}  // namespace

const TPlugin& OpenPlugin(const std::string& Path) {
  // dlopen reads a name without "/" as a search of the library path; an explicit file is
  // what the user meant.
  const std::string Open = Path.find('/') == std::string::npos ? "./" + Path : Path;
  static std::optional<TPlugin> Opened;
  static struct stat OpenedFile {};
  if (Opened) {
    struct stat St {};
    if (::stat(Open.c_str(), &St) == 0 && St.st_dev == OpenedFile.st_dev &&
        St.st_ino == OpenedFile.st_ino)
      return *Opened;
    throw Error("cannot load the plug-in " + Path + ": the plug-in " + Opened->Path +
                " is open already, and a process has one");
  }
  if (!FindStoredClass("TArray")) RegisterCoreClasses();
  if (!FindStoredClass("TScene")) RegisterSceneClasses();
  CaptureReportsOnce();
  CheckLibraryFile(Open);
  RouteLibraryReports();
  void* Lib = dlopen(Open.c_str(), RTLD_NOW | RTLD_LOCAL);
  ForgetLibraryReports();
  if (!Lib) {
    const char* Why = dlerror();
    throw Error("cannot load the plug-in " + Path + ": " + (Why ? Why : "unknown error"));
  }
  const auto Find = [&](const char* Name) {
    dlerror();
    void* Sym = dlsym(Lib, Name);
    if (!Sym) {
      dlclose(Lib);
      throw Error("the plug-in " + Path + " is not a mover plug-in: it does not export " + Name);
    }
    return Sym;
  };
  // Every export is resolved before any is called: a library that lacks one is refused whole.
  const auto GetName = reinterpret_cast<GetNameFn>(Find("GetName"));
  const auto GetMoverKind = reinterpret_cast<GetMoverKindFn>(Find("GetMoverKind"));
  const auto GetStoredRec = reinterpret_cast<GetStoredRecFn>(Find("GetStoredRec"));
  const auto MoverDialog = reinterpret_cast<MoverDialogFn>(Find("MoverDialog"));

  TPlugin P;
  P.Path = Path;
  // A short string of any capacity from 20 characters up will do; this one has room for all.
  std::array<unsigned char, 256> Name{};
  GetName(Name.data());
  P.DisplayName = Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(&Name[1]), Name[0]));
  P.MoverKind = GetMoverKind();
  P.PathRec = GetStoredRec();
  P.MoverDialog = MoverDialog;
  if (!P.PathRec || !P.PathRec->Factory) {
    throw Error("the plug-in " + Path + " gives no class record for its mover");
  }
  RegisterStoredClass(*P.PathRec);
  LinkedRec = P.PathRec;
  // The walks of a file (a load's check, the control points of a path) read a path's payload
  // by the path's stored form, as the plug-in's own code does.
  KnowPathForm();
  CheckPluginReadsItsPaths(Path);
  ::stat(Open.c_str(), &OpenedFile);
  Opened = std::move(P);
  return *Opened;
}

bool MadeByPlugin(std::string_view Class) {
  return LinkedRec && Class == LinkedRec->Name && FindStoredClass(Class) == LinkedRec;
}

std::vector<std::string> TakePluginReports() {
  std::vector<std::string> Messages;
  if (PluginLog < 0) return Messages;
  // Threads that load at the same time take from the one log in turn.
  static std::mutex Lock;
  const std::lock_guard<std::mutex> Guard(Lock);
  std::string Log;
  char Buffer[4096];
  off_t At = 0;
  for (ssize_t N; (N = pread(PluginLog, Buffer, sizeof Buffer, At)) > 0; At += N)
    Log.append(Buffer, static_cast<std::size_t>(N));
  if (Log.empty()) return Messages;
  // Every report is one write of the message and CR LF, done before the call that made it
  // returns: the log holds whole lines only.
  (void)!ftruncate(PluginLog, 0);
  std::size_t From = 0;
  for (std::size_t End; (End = Log.find("\r\n", From)) != std::string::npos; From = End + 2)
    Messages.push_back(Log.substr(From, End - From));
  if (From < Log.size()) Messages.push_back(Log.substr(From));
  return Messages;
}

}  // namespace kestrel
