// SPDX-License-Identifier: Apache-2.0
// MoverDialog in a process without a Qt application object: one is made for the call when a
// display can be opened; otherwise the call reports and changes nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaughtReports.h"
#include "FrmPathForm.h"
#include "GuiApp.h"
#include "QtDriver.h"

namespace {

using kestrel::test::Click;
using kestrel::test::ModalScript;

// Sets or unsets environment variables for one scope.
class EnvScope {
 public:
  // A copy would restore the same variables a second time, so copying is deleted, and that also
  // leaves no implicit move. An object can still be returned by value from a braced temporary,
  // because C++17 builds it directly in the caller's variable.
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  // Each old value is saved before its variable changes, and as a std::string, because the pointer
  // from getenv may go stale once setenv or unsetenv runs.
  EnvScope(std::initializer_list<std::pair<const char*, const char*>> Vars) {
    for (const auto& [Name, Value] : Vars) {
      const char* Old = std::getenv(Name);
      Saved_.push_back({Name, Old ? std::optional<std::string>(Old) : std::nullopt});
      if (Value)
        setenv(Name, Value, 1);
      else
        unsetenv(Name);
    }
  }
  // Restoring in reverse matters if a name is listed twice: the second entry saved the value set
  // by the first, so the first entry must be put back last.
  ~EnvScope() {
    for (auto It = Saved_.rbegin(); It != Saved_.rend(); ++It) {
      if (It->second)
        setenv(It->first, It->second->c_str(), 1);
      else
        unsetenv(It->first);
    }
  }

 private:
  // Names are kept as bare pointers and must outlive the scope, as string literals do. An empty
  // optional means the variable was unset, which differs from set but empty.
  std::vector<std::pair<const char*, std::optional<std::string>>> Saved_;
};

// Sets every variable that decides which platform Qt opens; null unsets.
EnvScope PlatformEnv(const char* Platform, const char* Display, const char* Session = nullptr,
                     const char* Wayland = nullptr) {
  return EnvScope{{"QT_QPA_PLATFORM", Platform},    {"DISPLAY", Display},
                  {"XDG_SESSION_TYPE", Session},    {"WAYLAND_DISPLAY", Wayland},
                  {"XDG_CURRENT_DESKTOP", nullptr}, {"XDG_SESSION_DESKTOP", nullptr}};
}

// The script to start as soon as the call has made its application object.
ModalScript* PendingScript = nullptr;
// Qt runs this from the constructor of each application object. The exchange clears the pointer
// before Start, so a script starts once, and applications made with nothing pending are left
// alone.
void StartPendingScript() {
  if (PendingScript) std::exchange(PendingScript, nullptr)->Start();
}

// A path that tells when it is destroyed: a class derived from TPath is a path all the same.
class TWatchedPath : public TPath {
 public:
  TWatchedPath(std::unique_ptr<TArray> List, bool* Destroyed)
      : TPath(std::move(List)), Destroyed_(Destroyed) {}
  // The flag is written during destruction, so the bool must outlive the path. A null pointer
  // means nobody is watching.
  ~TWatchedPath() override {
    if (Destroyed_) *Destroyed_ = true;
  }

 private:
  bool* Destroyed_;
};

// Adds the same default marker Points times, so PathOf(3) gives a list with a Count of 3 and
// PathOf(0) an empty one.
std::unique_ptr<TStoredObj> PathOf(int Points, bool* Destroyed = nullptr) {
  auto L = std::make_unique<TArray>(int32_t{sizeof(TMarker)});
  for (int i = 0; i < Points; ++i) L->Add(&DefaultMarker);
  return std::make_unique<TWatchedPath>(std::move(L), Destroyed);
}

class RouteNoAppTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the pre-routine is not added again for each test. The lookup keeps
  // the core classes from being registered twice.
  static void SetUpTestSuite() {
    if (!kestrel::FindStoredClass("TArray")) RegisterCoreClasses();
    qAddPreRoutine(StartPendingScript);
  }
  // A fatal failure here makes gtest skip the test body, which would otherwise run against an
  // application left by someone else.
  void SetUp() override { ASSERT_EQ(QCoreApplication::instance(), nullptr); }
  void TearDown() override {
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the call's application must go with it";
  }
  static std::vector<std::string>& Reports() { return kestrel::test::Reports(); }

 private:
  kestrel::test::TCaughtReports Caught_;
};

TEST_F(RouteNoAppTest, WhetherADisplayCanBeOpened) {
  struct Case {
    const char* Platform;
    const char* Display;
    const char* Session;
    const char* Wayland;
    bool Opens;
  };
  const Case Cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},  // X11 by default, and no DISPLAY
      {"", nullptr, nullptr, nullptr, false},       // empty is unset
      {"offscreen", nullptr, nullptr, nullptr, true},
      {"offscreen:fontengine=freetype", nullptr, nullptr, nullptr, true},
      {"minimal", nullptr, nullptr, nullptr, true},
      {"xcb", ":32767", nullptr, nullptr, false},  // no server there
      {nullptr, ":32767", nullptr, nullptr, false},
      {"xcb;offscreen", nullptr, nullptr, nullptr, true},  // Qt falls back along the list
      {"nosuchplatform", nullptr, nullptr, nullptr, false},
      {"wayland", nullptr, nullptr, "wayland-kestrel-none", false},
      {nullptr, nullptr, "wayland", "wayland-kestrel-none", false},
      {nullptr, nullptr, "x11", nullptr, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + (C.Platform ? C.Platform : "(unset)") +
                 " DISPLAY=" + (C.Display ? C.Display : "(unset)"));
    // Lives for one row only, so the Wayland name set by one row is gone before the next is tried.
    const EnvScope Env = PlatformEnv(C.Platform, C.Display, C.Session, C.Wayland);
    EXPECT_EQ(kestrel::CanOpenDisplay(), C.Opens);
  }
}

TEST_F(RouteNoAppTest, WithoutADisplayTheCallReportsAndChangesNothing) {
  const EnvScope Env = PlatformEnv(nullptr, nullptr);
  struct Case {
    const char* What;
    bool EmptySlot;
  };
  for (const Case& C : {Case{"empty slot", true}, Case{"a path", false}}) {
    SCOPED_TRACE(C.What);
    // The comparison below expects exactly one report, so the one from the previous pass must go
    // first.
    Reports().clear();
    std::unique_ptr<TStoredObj> Slot = C.EmptySlot ? nullptr : PathOf(2);
    const TStoredObj* Before = Slot.get();
    MoverDialog(Slot);  // must return, where Qt would end the process
    EXPECT_EQ(Slot.get(), Before);
    EXPECT_EQ(Reports(), std::vector<std::string>{kestrel::msg::NoDisplay.Str()});
  }
}

TEST_F(RouteNoAppTest, TheCallMakesAnApplicationForItself) {
  const EnvScope Env = PlatformEnv("offscreen", nullptr);
  struct Case {
    const char* Button;
    bool Replaced;
  };
  // Twice, so the second call makes an application again after the first one went.
  for (const Case& C : {Case{"OkBtn", true}, Case{"CancelBtn", false}, Case{"OkBtn", true}}) {
    SCOPED_TRACE(C.Button);
    // Declared before Slot and so destroyed after it: with CancelBtn the watched path dies at the
    // end of the pass and still writes to this flag.
    bool Destroyed = false;
    std::unique_ptr<TStoredObj> Slot = PathOf(3, &Destroyed);
    ModalScript Script;
    // The steps are laid down before the call, because the dialog has to be answered while
    // MoverDialog is still running.
    Script.Then("OpsForm", [&C](QWidget* Ops) {
      EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
      EXPECT_EQ(Ops->findChild<QListWidget*>("MarkerList")->count(), 3);
      Click(Ops, C.Button);
    });
    // No application exists yet, so the script cannot start here; StartPendingScript picks it up
    // when the call constructs one.
    PendingScript = &Script;
    MoverDialog(Slot);
    EXPECT_TRUE(Script.Done());
    EXPECT_EQ(Destroyed, C.Replaced);
    // OkBtn leaves a path that is not a TWatchedPath, so the cast gives null and Destroyed is
    // true. CancelBtn keeps the watched path, so both are false.
    EXPECT_EQ(dynamic_cast<TWatchedPath*>(Slot.get()) == nullptr, C.Replaced);
    // Fatal on purpose, since the static_cast below relies on it.
    ASSERT_NE(dynamic_cast<TPath*>(Slot.get()), nullptr);
    EXPECT_EQ(static_cast<TPath*>(Slot.get())->Markers->Count, 3);
    EXPECT_TRUE(Reports().empty());
  }
  // Script is local to the loop, so a pointer still pending after it would dangle.
  PendingScript = nullptr;
}

TEST_F(RouteNoAppTest, AForeignMoverThrowsBeforeAnythingIsShownWithOrWithoutADisplay) {
  // The cast gives both list elements the type const char*; a bare nullptr would stop the list's
  // type from being deduced.
  for (const char* Platform : {"offscreen", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(Platform ? Platform : "no display");
    const EnvScope Env = PlatformEnv(Platform, nullptr);
    Reports().clear();
    std::unique_ptr<TStoredObj> Slot = std::make_unique<TMover>();
    const TStoredObj* Before = Slot.get();
    EXPECT_THROW(MoverDialog(Slot), kestrel::InvalidTypecast);
    EXPECT_EQ(Slot.get(), Before);
    EXPECT_EQ(Reports(), std::vector<std::string>{}) << "the cast must come before the display";
  }
}

TEST_F(RouteNoAppTest, AnApplicationObjectWithoutWidgetsOrAnotherThreadIsReported) {
  const EnvScope Env = PlatformEnv("offscreen", nullptr);
  // Qt keeps references to the argument count and array, so they are declared outside both blocks
  // and outlive either application.
  int Argc = 1;
  char Arg0[] = "route-noapp-test";
  char* Argv[] = {Arg0, nullptr};
  {
    // The block ends this application before the next is built, as Qt allows one at a time.
    const QCoreApplication Core(Argc, Argv);
    std::unique_ptr<TStoredObj> Slot;
    MoverDialog(Slot);
    EXPECT_EQ(Slot, nullptr);
    EXPECT_EQ(Reports(), std::vector<std::string>{kestrel::msg::NoWidgets.Str()});
  }
  Reports().clear();
  {
    const QApplication App(Argc, Argv);
    std::unique_ptr<TStoredObj> Slot = PathOf(2);
    const TStoredObj* Before = Slot.get();
    // The application belongs to the test's own thread, so the call comes from a foreign one.
    // Joining before the checks keeps Slot and the reports from being read while the worker runs.
    std::thread Worker([&Slot] { MoverDialog(Slot); });
    Worker.join();
    EXPECT_EQ(Slot.get(), Before);
    EXPECT_EQ(Reports(), std::vector<std::string>{kestrel::msg::NotGuiThread.Str()});
  }
}

}  // namespace
