// Test support for the host's window and dialogs in the test's own process: the host's registry
// with the real libkestrel.so linked in, the host's application (TGuiApp, so the host's reports
// show in its message boxes), a directory per test, files as bytes, and the program itself run
// for what fails before any window.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Gui.h"
#include "HostPlugin.h"
#include "SceneFile.h"
#ifdef KESTREL_LSAN_SUPPRESSIONS
#include "PinLibraries.h"
#endif

extern char** environ;

namespace kestrel::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Register with testing::AddGlobalTestEnvironment(new GuiHostEnvironment); Plugin() is then the
// opened plug-in.
class GuiHostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterCoreClasses();
    RegisterSceneClasses();
    CaptureReports("");
    try {
      Plugin_ = OpenPlugin(KESTREL_PLUGIN_SO);
    } catch (const std::exception& E) {
      FAIL() << E.what();
    }
    Gui_ = std::make_unique<TGuiApp>();
  }
  void TearDown() override {
#ifdef KESTREL_LSAN_SUPPRESSIONS
    PinLoadedLibraries();  // before the X display goes, and Mesa's driver with it
#endif
    Gui_.reset();
  }

  static const TPlugin& Plugin() { return Plugin_; }

 private:
  static inline TPlugin Plugin_;
  std::unique_ptr<TGuiApp> Gui_;
};

inline Bytes ReadBytes(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

inline void WriteBytes(const fs::path& P, const Bytes& B) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

struct Outcome {
  int Code = -1;
  std::string Err;
  std::string Out;
};

// Runs kestrel-host with the built plug-in and Args, keeping what it writes; the environment is
// this process's without the variables in Drop, with the NAME=VALUE entries of Set in place of
// its own. In a sanitizer build the program's leak checker is told about Mesa's and Qt's
// leftovers as this program's is.
inline Outcome Host(const std::vector<std::string>& Args, const fs::path& Dir,
                    const std::vector<std::string>& Drop = {},
                    const std::vector<std::string>& Set = {}) {
  std::vector<std::string> Argv{KESTREL_HOST_EXE, "--plugin", KESTREL_PLUGIN_SO};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E) {
    const std::string Var = *E;
    const std::string Name = Var.substr(0, Var.find('='));
    const bool Replaced = std::any_of(Set.begin(), Set.end(), [&](const std::string& S) {
      return S.substr(0, S.find('=')) == Name;
    });
    if (Name == "LSAN_OPTIONS" || Replaced ||
        std::find(Drop.begin(), Drop.end(), Name) != Drop.end())
      continue;
    Env.push_back(Var);
  }
  Env.insert(Env.end(), Set.begin(), Set.end());
#ifdef KESTREL_LSAN_SUPPRESSIONS
  Env.push_back("LSAN_OPTIONS=suppressions=" KESTREL_LSAN_SUPPRESSIONS);
#endif
  std::vector<char*> A, E;
  for (std::string& S : Argv) A.push_back(S.data());
  A.push_back(nullptr);
  for (std::string& S : Env) E.push_back(S.data());
  E.push_back(nullptr);
  const fs::path ErrFile = Dir / ".stderr", OutFile = Dir / ".stdout";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Outcome R;
  pid_t Pid = 0;
  if (posix_spawn(&Pid, A[0], &Actions, nullptr, A.data(), E.data()) == 0) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  posix_spawn_file_actions_destroy(&Actions);
  const Bytes Err = ReadBytes(ErrFile);
  R.Err.assign(Err.begin(), Err.end());
  const Bytes Out = ReadBytes(OutFile);
  R.Out.assign(Out.begin(), Out.end());
  fs::remove(ErrFile);
  fs::remove(OutFile);
  return R;
}

inline bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// A fresh directory per test (Dir), removed afterwards.
class GuiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GuiHostEnvironment::Plugin().MoverDialog, nullptr);
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "-" + Info->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Dir = fs::temp_directory_path() / ("kestrel-gui-" + std::to_string(getpid()) + "-" + Name);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  const TPlugin& Plugin() const { return GuiHostEnvironment::Plugin(); }

  fs::path Dir;
};

}  // namespace kestrel::test
