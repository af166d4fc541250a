// SPDX-License-Identifier: Apache-2.0
// Test support for the host's window and dialogs in the test's own process: the host's registry
// with the real libkestrel.so linked in, the host's application (TGuiApp, so the host's reports
// show in its message boxes), a directory per test, files as bytes, and the program itself run
// for what fails before any window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExitWatch.h"
#include "MemoryStream.h"
#include "host/base/HostError.h"
#include "host/viewer/Gui.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"
#ifdef KESTREL_LSAN_SUPPRESSIONS
#include "PinLibraries.h"
#endif
#include "RunProgram.h"

namespace kestrel::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Slots of the demo scene (host/play/Demo.h).
constexpr int32_t kCube = 0;
constexpr int32_t kLamp = 1;

// Register with testing::AddGlobalTestEnvironment(new GuiHostEnvironment); Plugin() is then the
// opened plug-in.
class GuiHostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // This module's registry and report capture, then the plug-in (OpenPlugin makes both).
    try {
      Plugin_ = OpenPlugin(KESTREL_PLUGIN_SO);
    } catch (const std::exception& E) {
      FAIL() << E.what();
    }
    Gui_ = std::make_unique<TGuiApp>();
    // The user's own choices stay out of the tests, and the tests' out of the user's. Each test
    // process keeps its choices in a folder of its own: ctest runs them side by side, and a
    // shared settings file would let one test clear what another has just chosen.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings_.path());
    QSettings().clear();
  }
  void TearDown() override {
#ifdef KESTREL_LSAN_SUPPRESSIONS
    PinLoadedLibraries();  // before the X display goes, and Mesa's driver with it
#endif
    Gui_.reset();
    // What the process waits for as it ends (the libraries' own teardown, with threads of
    // theirs still running) is not what these tests test: a hang there is shown, not waited for.
    WatchTheEnd(30);
  }

  static const TPlugin& Plugin() { return Plugin_; }

 private:
  static inline TPlugin Plugin_;
  std::unique_ptr<TGuiApp> Gui_;
  QTemporaryDir Settings_;
};

// Runs kestrel-host with the built plug-in and Args, keeping what it writes; the environment is
// this process's without the variables in Drop, with the NAME=VALUE entries of Set in place of
// its own.
inline Outcome Host(const std::vector<std::string>& Args, const fs::path& Dir,
                    const std::vector<std::string>& Drop = {},
                    const std::vector<std::string>& Set = {}) {
  std::vector<std::string> Argv{KESTREL_HOST_EXE, "--plugin", KESTREL_PLUGIN_SO};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(std::move(Argv), ChildEnvironment(Drop, Set), Dir);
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
