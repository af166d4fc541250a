// SPDX-License-Identifier: Apache-2.0
#include "host/files/FindPlugin.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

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

}  // namespace kestrel
