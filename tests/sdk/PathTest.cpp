// SPDX-License-Identifier: Apache-2.0
// The public path API on the real libkestrel.so: paths made, read and changed through the
// path's stored form, each one the plug-in's own object, made by its record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "Kestrel.h"
#include "MemoryStream.h"
#include "Scene3D.h"
#include "StreamFixture.h"
#include "sdk/Path.h"

using namespace kestrel::test;
using kestrel::TPathView;

namespace {

// This program's registry, then the plug-in, its record linked in, with its error log off
// (an empty KESTREL_ERROR_LOG) and its box off: a damaged path may be read without a file
// appearing anywhere.
TStoredRec* LinkedPlugin() {
  static TStoredRec* Rec = []() -> TStoredRec* {
    RegisterCoreClasses();
    RegisterSceneClasses();
    setenv("KESTREL_ERROR_LOG", "", 1);
    setenv("KESTREL_ERROR_BOX", "0", 1);
    void* Lib = dlopen(KESTREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    unsetenv("KESTREL_ERROR_LOG");
    unsetenv("KESTREL_ERROR_BOX");
    if (!Lib) return nullptr;
    auto Get = reinterpret_cast<kestrel::GetStoredRecFn>(dlsym(Lib, "GetStoredRec"));
    if (!Get) return nullptr;
    RegisterStoredClass(*Get());
    return Get();
  }();
  return Rec;
}

TMarker Point(float X, float Time = 1) {
  TMarker M = DefaultMarker;
  M.Position = {X, 2 * X, -X};
  M.Time = Time;
  M.NameLength = 1;
  M.Name[0] = static_cast<char>('A' + static_cast<int>(X) % 26);
  return M;
}

std::vector<TMarker> Points(int N) {
  std::vector<TMarker> P;
  for (int I = 0; I < N; ++I) P.push_back(Point(static_cast<float>(I), 1.0f + I));
  return P;
}

// The stored form of a path holding View, spelt out: the frame "TPath", the list frame
// "TArray" (Count, ItemSize 100, the records as they lie), then Current, Next, Elapsed.
Bytes PathBytes(const TPathView& View) {
  Bytes Items(View.Points.size() * sizeof(TMarker));
  if (!Items.empty()) std::memcpy(Items.data(), View.Points.data(), Items.size());
  Bytes ElapsedBytes(4);
  std::memcpy(ElapsedBytes.data(), &View.Elapsed, 4);
  return Cat({Str("TPath"), Str("TArray"), Le32(static_cast<int32_t>(View.Points.size())),
              Le32(100), Items, Le32(View.Current), Le32(View.Next), ElapsedBytes});
}

bool SamePoints(const std::vector<TMarker>& A, const std::vector<TMarker>& B) {
  return A.size() == B.size() &&
         (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(TMarker)) == 0);
}

// The file the code at Address was loaded from.
std::filesystem::path ModuleOf(const void* Address) {
  Dl_info Info{};
  if (!dladdr(Address, &Info) || !Info.dli_fname) return {};
  return std::filesystem::canonical(Info.dli_fname);
}

class SdkPath : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    ASSERT_NE(LinkedPlugin(), nullptr) << dlerror();
  }
};

struct MakeCase {
  const char* What;
  TPathView View;
};

TEST_F(SdkPath, MakePathWritesTheStoredFormThatReadPathGivesBack) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const MakeCase Cases[] = {
      {"as the route dialog makes it", {Points(2)}},
      {"four points, mid-loop", {Points(4), 2, 3, 0.75f}},
      {"one point", {Points(1), 0, 1, 0}},
      {"no points", {{}, 0, 1, 0}},
      {"indexes as a damaged file gives them", {Points(3), -1, INT32_MAX, -2.5f}},
      {"a NaN elapsed time", {Points(2), 1, 0, NaN}},
  };
  for (const MakeCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::unique_ptr<TStoredObj> Path = kestrel::MakePath(C.View);
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(Framed(Path.get()), PathBytes(C.View));
    EXPECT_TRUE(Reports().empty()) << Reports().front();
    const std::optional<TPathView> Back = kestrel::ReadPath(Path.get());
    ASSERT_TRUE(Back.has_value());
    EXPECT_TRUE(SamePoints(Back->Points, C.View.Points));
    EXPECT_EQ(Back->Current, C.View.Current);
    EXPECT_EQ(Back->Next, C.View.Next);
    EXPECT_EQ(std::memcmp(&Back->Elapsed, &C.View.Elapsed, 4), 0) << Back->Elapsed;
  }
}

TEST_F(SdkPath, APathAsTheRouteDialogMakesItMatchesTheStoredExample) {
  // Two default points: 230 bytes of payload behind the frame's 4 + 5.
  const std::unique_ptr<TStoredObj> Path = kestrel::MakePath({{DefaultMarker, DefaultMarker}});
  const Bytes Stored = Framed(Path.get());
  ASSERT_EQ(Stored.size(), 9u + 230u);
  EXPECT_EQ(Bytes(Stored.end() - 12, Stored.end()), Cat({Le32(0), Le32(1), Le32(0)}))
      << "Current 0, Next 1, Elapsed 0";
}

TEST_F(SdkPath, PathsAreThePluginsOwnObjectsMadeByItsRecord) {
  const std::unique_ptr<TStoredObj> Path = kestrel::MakePath({Points(2)});
  EXPECT_STREQ(Path->ClassName(), "TPath");
  EXPECT_EQ(kestrel::FindStoredClass("TPath"), LinkedPlugin());
  // The object's class is the plug-in's: its virtual table lies in libkestrel.so.
  const void* Table = *reinterpret_cast<void* const*>(Path.get());
  EXPECT_EQ(ModuleOf(Table), std::filesystem::canonical(KESTREL_PLUGIN));
  EXPECT_NE(dynamic_cast<TMover*>(Path.get()), nullptr);
}

struct StepCase {
  float Dt;
  int32_t Current, Next;
  float Elapsed, X;
};

TEST_F(SdkPath, ReadPathFollowsThePlaybackAsStepMovesIt) {
  // P0 at X 0 with time 1, P1 at X 10 with time 2.
  TMarker P0 = DefaultMarker, P1 = DefaultMarker;
  P1.Position = {10, 0, 0};
  P1.Time = 2;
  std::unique_ptr<TStoredObj> Path = kestrel::MakePath({{P0, P1}});
  auto* Mover = dynamic_cast<TMover*>(Path.get());
  ASSERT_NE(Mover, nullptr);
  TShape Target;
  const StepCase Steps[] = {
      {0.5f, 0, 1, 0.5f, 5}, {0.5f, 1, 0, 0, 10}, {1.0f, 1, 0, 1, 5}, {1.5f, 0, 1, 0.5f, 5}};
  for (const StepCase& S : Steps) {
    SCOPED_TRACE(S.Dt);
    Mover->Target = &Target;
    Mover->Step(S.Dt);
    const std::optional<TPathView> V = kestrel::ReadPath(Path.get());
    ASSERT_TRUE(V.has_value());
    EXPECT_EQ(V->Current, S.Current);
    EXPECT_EQ(V->Next, S.Next);
    EXPECT_EQ(V->Elapsed, S.Elapsed);
    EXPECT_EQ(Target.Position.X, S.X);
  }
}

TEST_F(SdkPath, ChangePathReplacesTheListAndThePlaceAndKeepsTheSlotsObjectIntact) {
  std::unique_ptr<TStoredObj> Slot = kestrel::MakePath({Points(3), 1, 2, 0.25f});
  const TPathView Wanted{Points(5), 4, 0, 1.5f};
  kestrel::ChangePath(Slot, Wanted);
  ASSERT_NE(Slot, nullptr);
  EXPECT_EQ(Framed(Slot.get()), PathBytes(Wanted));
  // Fewer points than before, and the list of a path made by MakePath changed again.
  const TPathView Shorter{Points(2), 0, 1, 0};
  kestrel::ChangePath(Slot, Shorter);
  EXPECT_EQ(Framed(Slot.get()), PathBytes(Shorter));
  // A null slot gets a new path.
  std::unique_ptr<TStoredObj> Empty;
  kestrel::ChangePath(Empty, Wanted);
  EXPECT_EQ(Framed(Empty.get()), PathBytes(Wanted));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SdkPath, ChangePathRefusesAMoverThatIsNoPathAndLeavesTheSlot) {
  std::unique_ptr<TStoredObj> Slot = std::make_unique<TMover>();
  const TStoredObj* Before = Slot.get();
  EXPECT_THROW(kestrel::ChangePath(Slot, {Points(2)}), kestrel::Error);
  EXPECT_EQ(Slot.get(), Before);
}

TEST_F(SdkPath, ReadPathGivesNothingForWhatIsNoPathAndNoPointsForAPathWithoutAList) {
  const TMover Other;
  EXPECT_FALSE(kestrel::ReadPath(nullptr).has_value());
  EXPECT_FALSE(kestrel::ReadPath(&Other).has_value());
  EXPECT_FALSE(kestrel::IsPath(&Other));

  // A path whose list the plug-in refused (item size 50): it reads the state behind it.
  Feed(Cat({Str("TPath"), Str("TArray"), Le32(8), Le32(50), Bytes(400, 1),  // the list
            Le32(1), Le32(0), Le32(0)}));                                   // state
  const std::unique_ptr<TStoredObj> Path = ReadObject(F);
  ASSERT_TRUE(kestrel::IsPath(Path.get()));
  const std::optional<TPathView> V = kestrel::ReadPath(Path.get());
  ASSERT_TRUE(V.has_value());
  EXPECT_TRUE(V->Points.empty());
  EXPECT_EQ(V->Current, 1);
  EXPECT_EQ(V->Next, 0);
  // The plug-in's log was turned off by the empty KESTREL_ERROR_LOG.
  EXPECT_FALSE(std::filesystem::exists("errors.txt"));

  // Such a path can be given a list again.
  std::unique_ptr<TStoredObj> Slot = CloneObject(Path.get());
  kestrel::ChangePath(Slot, {Points(2), 1, 0, 0});
  EXPECT_EQ(Framed(Slot.get()), PathBytes({Points(2), 1, 0, 0}));
}

TEST(SdkPathUnlinked, MakePathWithoutTheRecordThrowsAndSaysWhy) {
  // Its own process: the registry there has never seen the plug-in's record.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RegisterCoreClasses();
        RegisterSceneClasses();
        try {
          (void)kestrel::MakePath({Points(2)});
        } catch (const kestrel::Error& E) {
          std::fprintf(stderr, "%s\n", E.what());
          std::exit(std::strstr(E.what(), "open the plug-in") ? 3 : 4);
        }
        std::exit(5);
      },
      ::testing::ExitedWithCode(3), "no record of \"TPath\"");
}

}  // namespace
