#include "HostPlugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Kestrel.h"

namespace kestrel {
namespace {

constexpr const char* kPluginFile = "libkestrel.so";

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
#ifdef KESTREL_INSTALLED_PLUGIN
  // An installed program finds the installed library by the way from its own directory to
  // it, so the tree can be moved (an unpacked package, another prefix) and still work.
  if (!Dir.empty()) {
    const std::string Installed = Dir + "/" + KESTREL_INSTALLED_PLUGIN;
    if (std::filesystem::exists(Installed, Ec)) return Installed;
  }
#endif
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
  void* Lib = dlopen(Open.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  return P;
}

}  // namespace kestrel
