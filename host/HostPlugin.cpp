#include "HostPlugin.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "FrmPath.h"
#include "Kestrel.h"
#include "Stored.h"

namespace kestrel {
namespace {

constexpr const char* kPluginFile = "libkestrel.so";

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

std::string ProgramDirectory() {
  std::error_code Ec;
  const std::filesystem::path Exe = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string() : Exe.parent_path().string();
}

}  // namespace

std::string FindPlugin(const std::string& Explicit) {
  if (!Explicit.empty()) return Explicit;
  if (const char* Env = std::getenv("KESTREL_PLUGIN"); Env && *Env) return Env;
  const std::string Dir = ProgramDirectory();
  const std::string Beside = (Dir.empty() ? std::string(".") : Dir) + "/" + kPluginFile;
  std::error_code Ec;
  if (std::filesystem::exists(Beside, Ec)) return Beside;
#ifdef KESTREL_BUILT_PLUGIN
  // A program run from the build tree finds the library that was built with it.
  if (std::filesystem::exists(KESTREL_BUILT_PLUGIN, Ec)) return KESTREL_BUILT_PLUGIN;
#endif
  return Beside;
}

TPlugin OpenPlugin(const std::string& Path) {
  // dlopen reads a name without "/" as a search of the library path; an explicit file is
  // what the user meant.
  const std::string Open = Path.find('/') == std::string::npos ? "./" + Path : Path;
  RouteLibraryReports();
  void* Lib = dlopen(Open.c_str(), RTLD_NOW | RTLD_LOCAL);
  ForgetLibraryReports();
  if (!Lib) {
    const char* Why = dlerror();
    throw HostError("cannot load the plug-in " + Path + ": " + (Why ? Why : "unknown error"));
  }
  const auto Find = [&](const char* Name) {
    dlerror();
    void* Sym = dlsym(Lib, Name);
    if (!Sym) {
      dlclose(Lib);
      throw HostError("the plug-in " + Path + " is not a mover plug-in: it does not export " +
                      Name);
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
    throw HostError("the plug-in " + Path + " gives no class record for its mover");
  }
  RegisterStoredClass(*P.PathRec);
  LinkedRec = P.PathRec;
  // The path's stored form is shared with the plug-in: the walks of a file (dump, the control
  // points of a path) read its payload by it.
  AddStoredForm(PathForm());
  return P;
}

bool MadeByPlugin(std::string_view Class) {
  return LinkedRec && Class == LinkedRec->Name && FindStoredClass(Class) == LinkedRec;
}

std::vector<std::string> TakePluginReports() {
  std::vector<std::string> Messages;
  if (PluginLog < 0) return Messages;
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
