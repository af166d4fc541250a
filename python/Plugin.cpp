// SPDX-License-Identifier: Apache-2.0
#include "Plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "sdk/Plugin.h"

namespace kestrel::python {
namespace {

constexpr const char* kPluginFile = "libkestrel.so";

std::mutex Lock;
std::string OpenPath;  // guarded by Lock
const TStoredRec* Record = nullptr;

// The directory of the file this module was loaded from.
std::string ModuleDirectory() {
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &Info) == 0 || !Info.dli_fname)
    return std::string();
  std::error_code Ec;
  const std::filesystem::path File = std::filesystem::canonical(Info.dli_fname, Ec);
  return Ec ? std::string() : File.parent_path().string();
}

void OpenLocked(const std::string& Path) {
  if (Record) {
    if (Path == OpenPath) return;
    throw Error("the plug-in " + OpenPath + " is already in use; a process keeps the plug-in " +
                "it opened first, so " + Path + " cannot be opened now");
  }
  const TPlugin& Plugin = OpenPlugin(Path);
  // The registry is complete now: its index is made here, once, so that loads on several
  // threads only read it.
  FindStoredClass(Plugin.PathRec->Name);
  Record = Plugin.PathRec;
  OpenPath = Path;
}

}  // namespace

std::string FindPlugin() {
  if (const char* Env = std::getenv("KESTREL_PLUGIN"); Env && *Env) return Env;
  const std::string Dir = ModuleDirectory();
  const std::string Beside = (Dir.empty() ? std::string(".") : Dir) + "/" + kPluginFile;
  std::error_code Ec;
  if (std::filesystem::exists(Beside, Ec)) return Beside;
  // The installed module finds the installed library by the way from its own directory.
  if (!Dir.empty()) {
    const std::string Installed =
        (std::filesystem::path(Dir) / KESTREL_INSTALLED_PLUGIN).lexically_normal().string();
    if (std::filesystem::exists(Installed, Ec)) return Installed;
  }
  // A module run from the build tree finds the library built with it.
  if (std::filesystem::exists(KESTREL_BUILT_PLUGIN, Ec)) return KESTREL_BUILT_PLUGIN;
  return Beside;
}

void LoadPlugin(const std::string& Path) {
  const std::lock_guard<std::mutex> Guard(Lock);
  OpenLocked(Path);
}

const TStoredRec& PathRecord() {
  const std::lock_guard<std::mutex> Guard(Lock);
  if (!Record) OpenLocked(FindPlugin());
  return *Record;
}

std::string PluginPath() {
  const std::lock_guard<std::mutex> Guard(Lock);
  return OpenPath;
}

}  // namespace kestrel::python
