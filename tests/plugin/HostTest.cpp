// SPDX-License-Identifier: Apache-2.0
// A host as the scene application is one: it links the core and scene classes itself, loads
// the real libkestrel.so with dlopen, finds the exports with dlsym, links the path's record
// into its own registry and makes, stores, copies and steps path movers by the class name.
//
// The plug-in's registry and error settings are hidden from the host; what the plug-in reports
// shows only in its own error log, errors.txt in the current directory.
#include <dlfcn.h>
#include <unistd.h>

#include <bit>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "Kestrel.h"
#include "Scene3D.h"
#include "StreamFixture.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

struct Plugin {
  void* Handle = nullptr;
  kestrel::GetNameFn GetName = nullptr;
  kestrel::GetMoverKindFn GetMoverKind = nullptr;
  kestrel::GetStoredRecFn GetStoredRec = nullptr;
  TStoredRec* Rec = nullptr;
  TStoredRec* NextBeforeLink = nullptr;
  int TrapsBeforeLoad = 0;  // the exceptions this host had unmasked when it loaded the library
};

// Loaded once per process, as a host does: its own registry first, then the library.
const Plugin& Loaded() {
  static const Plugin P = [] {
    Plugin P;
    RegisterCoreClasses();
    RegisterSceneClasses();
    // A host that traps floating-point faults; the library must mask them as it loads.
    feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    P.TrapsBeforeLoad = fegetexcept();
    P.Handle = dlopen(KESTREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!P.Handle) return P;
    P.GetName = reinterpret_cast<kestrel::GetNameFn>(dlsym(P.Handle, "GetName"));
    P.GetMoverKind = reinterpret_cast<kestrel::GetMoverKindFn>(dlsym(P.Handle, "GetMoverKind"));
    P.GetStoredRec = reinterpret_cast<kestrel::GetStoredRecFn>(dlsym(P.Handle, "GetStoredRec"));
    if (!P.GetStoredRec) return P;
    P.Rec = P.GetStoredRec();
    P.NextBeforeLink = P.Rec->Next;
    RegisterStoredClass(*P.Rec);  // the host's registry makes "TPath" through the record
    return P;
  }();
  return P;
}

// Each test runs in a directory of its own, so that the plug-in's error log starts empty.
class PluginHostTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    ASSERT_NE(Loaded().Handle, nullptr) << dlerror();
    ASSERT_NE(Loaded().Rec, nullptr);
    Dir_ = std::make_unique<TOwnDirectory>();
    ASSERT_TRUE(Dir_->Ok());
  }
  void TearDown() override {
    Dir_.reset();
    StreamTest::TearDown();
  }
  // The plug-in's error log: each report and CR LF.
  static std::string PluginLog() {
    std::ifstream In("errors.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  // What the host's registry reads from B.
  std::unique_ptr<TStoredObj> Read(const Bytes& B) {
    Feed(B);
    return ReadObject(F);
  }

 private:
  std::unique_ptr<TOwnDirectory> Dir_;
};

Bytes F32(float V) {
  int32_t I;
  std::memcpy(&I, &V, 4);
  return Le32(I);
}
Bytes Zeros(std::size_t N) { return Bytes(N, 0); }

// A control point as stored: Position, Center, Scale, Rotation (X, Y, Z each), Time, and an
// empty name.
Bytes Record(float X, float ScaleX, float Time) {
  return Cat({F32(X), Zeros(8) /*Position*/, Zeros(12) /*Center*/, F32(ScaleX), F32(ScaleX),
              F32(ScaleX) /*Scale*/, Zeros(12) /*Rotation*/, F32(Time) /*Time*/,
              Zeros(48) /*Name*/});
}

// A framed path on P0 (X 0, scale 1, time 1) and P1 (X 10, scale 3, time 1) at its start.
Bytes TwoPointPath() {
  return Cat({Str("TPath"), Str("TArray"), Le32(2) /*count*/, Le32(100) /*item size*/,
              Record(0, 1, 1), Record(10, 3, 1), Le32(0) /*Current*/, Le32(1) /*Next*/,
              F32(0) /*Elapsed*/});
}

TEST_F(PluginHostTest, LoadingMasksEveryFloatingPointException) {
  ASSERT_NE(Loaded().TrapsBeforeLoad, 0) << "the host must have trapped before the load";
  EXPECT_EQ(fegetexcept(), 0);
#if defined(__i386__) || defined(__x86_64__)
  unsigned short Word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(Word));
  EXPECT_EQ(Word & ~0x0040, 0x133F) << std::hex << Word;  // bit 6 is reserved and reads as 1
  EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u) << "every SSE exception masked";
#endif
  volatile float Zero = 0;
  EXPECT_EQ(1 / Zero, std::numeric_limits<float>::infinity()) << "no fault, an infinity";
}

#if defined(__i386__) || defined(__x86_64__)
// Step computes in the thread's floating-point mode. After the load a host may set
// flush-to-zero and denormals-are-zero back: no number of an ordinary scene is subnormal, so
// Step gives the same bits, and only a subnormal weight or time is taken as 0. Every exception
// must stay masked: unmasked, a point without travel time is a signal.
constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

// A framed path of three points with the X, scale and time of each.
Bytes ThreePointPath(const float (&X)[3], const float (&Scale)[3], const float (&Time)[3]) {
  return Cat({Str("TPath"), Str("TArray"), Le32(3) /*count*/, Le32(100) /*item size*/,
              Record(X[0], Scale[0], Time[0]), Record(X[1], Scale[1], Time[1]),
              Record(X[2], Scale[2], Time[2]), Le32(0) /*Current*/, Le32(1) /*Next*/,
              F32(0) /*Elapsed*/});
}

TEST_F(PluginHostTest, FlushToZeroSetBackChangesOnlySubnormalNumbers) {
  const unsigned Library = _mm_getcsr();
  // Paths of ordinary numbers stepped as a host steps them, under the MXCSR given: the bits
  // of the target's X and scale after every step.
  const auto Steps = [&](unsigned Csr) {
    std::mt19937 Gen(20261225);
    std::uniform_real_distribution<float> Place(-1000, 1000), Size(0.01f, 100), Time(0.04f, 10),
        Dt(0, 0.2f);
    std::vector<uint32_t> Got;
    for (int N = 0; N < 200; ++N) {
      const float X[] = {Place(Gen), Place(Gen), Place(Gen)};
      const float Scale[] = {Size(Gen), Size(Gen), Size(Gen)};
      const float Times[] = {Time(Gen), Time(Gen), Time(Gen)};
      auto Obj = Read(ThreePointPath(X, Scale, Times));
      auto* Path = dynamic_cast<TMover*>(Obj.get());
      if (!Path) return Got;
      TShape Target;
      Path->Target = &Target;
      for (int K = 0; K < 100; ++K) {
        const float D = Dt(Gen);
        _mm_setcsr(Csr);
        Path->Step(D);
        _mm_setcsr(Library);
        for (float V : {Target.Position.X, Target.Scale.X})
          Got.push_back(std::bit_cast<uint32_t>(V));
      }
    }
    return Got;
  };
  const std::vector<uint32_t> Want = Steps(Library);
  ASSERT_EQ(Want.size(), 200u * 100 * 2);
  EXPECT_EQ(Steps(Library | kFlushToZero | kDenormalsAreZero), Want);

  // A step of 2^-133 on P0 (X 0, time 1) toward P1 (X 10): a subnormal time, a subnormal
  // weight, and X 10 * 2^-133 where they count, 0 where they are flushed.
  const auto FirstX = [&](unsigned Csr) {
    auto Obj = Read(TwoPointPath());
    auto* Path = dynamic_cast<TMover*>(Obj.get());
    TShape Target;
    Path->Target = &Target;
    _mm_setcsr(Csr);
    Path->Step(0x1p-133f);
    _mm_setcsr(Library);
    return Target.Position.X;
  };
  EXPECT_EQ(FirstX(Library), 10 * 0x1p-133f);
  EXPECT_EQ(FirstX(Library | kFlushToZero | kDenormalsAreZero), 0);
}

// The signal of an unmasked division by zero. Under AddressSanitizer its own handler takes
// SIGFPE, reports the fault and aborts.
#if defined(__SANITIZE_ADDRESS__)
static testing::KilledBySignal FaultOfDivisionByZero() { return testing::KilledBySignal(SIGABRT); }
constexpr const char* kFaultReport = "FPE";
#else
static testing::KilledBySignal FaultOfDivisionByZero() { return testing::KilledBySignal(SIGFPE); }
constexpr const char* kFaultReport = "";
#endif

TEST_F(PluginHostTest, AnUnmaskedDivisionByZeroMakesAZeroTimeASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float X[] = {0, 10, 20}, Scale[] = {1, 1, 1}, Times[] = {1, 0, 1};
  auto Obj = Read(ThreePointPath(X, Scale, Times));
  auto* Path = dynamic_cast<TMover*>(Obj.get());
  ASSERT_NE(Path, nullptr);
  TShape Target;
  Path->Target = &Target;
  Path->Step(1);  // onto P1, whose time is 0: 0 / 0, the next point shown
  EXPECT_EQ(Target.Position.X, 20);
  // Back on P1 by -0.75: -0.75 / 0.
  EXPECT_EXIT(
      {
        feenableexcept(FE_DIVBYZERO);
        Path->Step(-0.75f);
      },
      FaultOfDivisionByZero(), kFaultReport);
  Path->Step(-0.75f);
  EXPECT_EQ(Target.Position.X, 20) << "under the library's masks, no fault";
}
#endif

TEST_F(PluginHostTest, GetNameWritesExactlyTheShortString) {
  unsigned char Result[64];
  std::memset(Result, 0xEE, sizeof Result);
  Loaded().GetName(Result);
  const Bytes Name = {
      0x14 /*length 20*/,    0xCF, 0xF0, 0xEE, 0xE8, 0xE7, 0xE2, 0xEE, 0xEB, 0xFC, 0xED, 0xFB,
      0xE9 /*Произвольный*/, 0x20, 0xEC, 0xE0, 0xF0, 0xF8, 0xF0, 0xF3, 0xF2 /*маршрут*/};
  ASSERT_EQ(Name.size(), static_cast<std::size_t>(kestrel::kNameBytes));
  EXPECT_EQ(Bytes(Result, Result + kestrel::kNameBytes), Name);
  EXPECT_EQ(Bytes(Result + kestrel::kNameBytes, Result + sizeof Result),
            Bytes(sizeof Result - kestrel::kNameBytes, 0xEE))
      << "nothing beyond the 21 bytes may be written";
}

TEST_F(PluginHostTest, TheQueriesAreConstants) {
  EXPECT_EQ(Loaded().GetMoverKind(), 0);
  EXPECT_EQ(Loaded().GetStoredRec(), Loaded().GetStoredRec());
  EXPECT_EQ(Loaded().NextBeforeLink, nullptr) << "before the host links it, the record is alone";
  EXPECT_EQ(Loaded().Rec->Name, "TPath");
  // The factory's zero state, as it stores: a null list, Current 0, Next 0, Elapsed 0.
  auto Path = Loaded().Rec->Factory();
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Framed(Path.get()), Cat({Str("TPath"), Le32(0) /*null list*/, Zeros(12) /*state*/}));
}

TEST_F(PluginHostTest, TheHostsRegistryMakesPathsByName) {
  EXPECT_EQ(kestrel::FindStoredClass("TPath"), Loaded().Rec);
  EXPECT_EQ(RegistryHead, Loaded().Rec) << "registered last, found first";
  auto Obj = Read(TwoPointPath());
  ASSERT_NE(Obj, nullptr);
  EXPECT_STREQ(Obj->ClassName(), "TPath");
  EXPECT_NE(dynamic_cast<TMover*>(Obj.get()), nullptr)
      << "the host must see the plug-in's path as its own TMover";
}

// The payload of a path that the list constructor builds on two copies of DefaultMarker.
TEST_F(PluginHostTest, StoresLoadsAndCopiesThePayloadByteForByte) {
  const Bytes One = F32(1.0f);  // 00 00 80 3F
  const Bytes Default = Cat({Zeros(24) /*Position, Center*/, One, One, One /*Scale*/,
                             Zeros(12) /*Rotation*/, One /*Time*/, Zeros(48) /*Name*/});
  const Bytes Payload =
      Cat({Le32(6), Text("TArray"), Le32(2) /*count*/, Le32(100) /*item size*/, Default, Default,
           Le32(0) /*Current*/, Le32(1) /*Next*/, Le32(0) /*Elapsed*/});
  ASSERT_EQ(Payload.size(), 230u);
  const Bytes Frame = Cat({Str("TPath"), Payload});

  auto Path = Read(Frame);
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Position(), static_cast<long>(Frame.size()));
  EXPECT_EQ(Framed(Path.get()), Frame);
  auto Copy = CloneObject(Path.get());
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy.get(), Path.get());
  EXPECT_EQ(Framed(Copy.get()), Frame);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(PluginLog(), "");
}

// The plug-in's own registry, seen through what it reads as a path's list: it knows the core
// and scene classes (a TArray of control points is kept, the others are made, read and
// refused as of the wrong class) and knows no "TPath".
TEST_F(PluginHostTest, ThePluginsRegistryKnowsTheNineClassesAndNoPath) {
  struct Case {
    const char* Name;
    bool Kept;
    std::string Log;  // what the plug-in reports
  };
  const std::string CrLf = "\r\n";
  const Case Cases[] = {
      {"TArray", true, ""},
      {"TContainer", false, msg::WrongClass.Str() + "TContainer" + CrLf},
      {"TCamera", false, msg::WrongClass.Str() + "TCamera" + CrLf},
      {"TLight", false, msg::WrongClass.Str() + "TLight" + CrLf},
      {"TIntArray", false, msg::WrongClass.Str() + "TIntArray" + CrLf},
      {"TVectorArray", false, msg::WrongClass.Str() + "TVectorArray" + CrLf},
      {"TFacet", false, msg::WrongClass.Str() + "TFacet" + CrLf},
      {"TShape", false, msg::WrongClass.Str() + "TShape" + CrLf},
      {"TScene", false, msg::WrongClass.Str() + "TScene" + CrLf},
      {"TPath", false, msg::ReadUnregistered.Str() + "TPath" + CrLf},
  };
  const Bytes State = Cat({Le32(1) /*Current*/, Le32(0) /*Next*/, F32(0.5f) /*Elapsed*/});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove("errors.txt");
    // The list: an object of that class as the host makes and stores it.
    std::unique_ptr<TStoredObj> List;
    if (std::string(C.Name) == "TArray") {
      auto Points = std::make_unique<TArray>(100);
      Points->SetCount(1);
      std::memset(Points->Data.get(), 0, 100);
      List = std::move(Points);
    } else {
      const TStoredRec* Rec = kestrel::FindStoredClass(C.Name);
      ASSERT_NE(Rec, nullptr);
      List = Rec->Factory();
    }
    const Bytes ListFrame = Framed(List.get());
    const Bytes In = Cat({Str("TPath"), ListFrame, State});
    auto Path = Read(In);
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(PluginLog(), C.Log);
    if (std::string(C.Name) == "TPath") continue;  // its payload was not read: out of step
    EXPECT_EQ(Position(), static_cast<long>(In.size())) << "the list must be read in full";
    EXPECT_EQ(Framed(Path.get()), Cat({Str("TPath"), C.Kept ? ListFrame : Le32(0), State}));
  }
  EXPECT_TRUE(Reports().empty()) << "the host itself reports nothing";
}

// A target the host made, followed by bytes that must stay as they are.
template <class T>
struct Guarded {
  T Object;
  unsigned char After[256];
};

TEST_F(PluginHostTest, StepWritesTheScaleOfTheHostsShapesOnly) {
  auto Obj = Read(TwoPointPath());
  auto* Path = dynamic_cast<TMover*>(Obj.get());
  ASSERT_NE(Path, nullptr);
  Guarded<TShape> Shape{};
  Guarded<TLight> Light{};
  std::memset(Shape.After, 0xA5, sizeof Shape.After);
  std::memset(Light.After, 0xA5, sizeof Light.After);
  Light.Object.LightParams.fill(0x5A);
  const Bytes Untouched(256, 0xA5);

  Path->Target = &Shape.Object;
  Path->Step(0.25f);
  EXPECT_EQ(Shape.Object.Position.X, 2.5f);
  EXPECT_EQ(Shape.Object.Scale.X, 1.5f) << "a shape made by the host must get its scale";
  EXPECT_EQ(Shape.Object.Scale.Z, 1.5f);

  Path->Target = &Light.Object;
  Path->Step(0.25f);
  EXPECT_EQ(Light.Object.Position.X, 5.0f);
  EXPECT_EQ(Light.Object.RotX, 0.0f);
  EXPECT_EQ(Bytes(Light.After, Light.After + 256), Untouched)
      << "nothing beyond a light made by the host may be written";
  for (uint8_t B : Light.Object.LightParams) ASSERT_EQ(B, 0x5A);

  Path->Target = &Shape.Object;
  Path->Step(0.25f);
  EXPECT_EQ(Shape.Object.Scale.Y, 2.5f);
  EXPECT_EQ(Bytes(Shape.After, Shape.After + 256), Untouched);
}

TEST_F(PluginHostTest, TheHostDestroysAPathThroughItsSceneObject) {
  auto Owner = std::make_unique<TShape>();
  Owner->Mover = Read(TwoPointPath());
  auto* Path = dynamic_cast<TMover*>(Owner->Mover.get());
  ASSERT_NE(Path, nullptr);
  TShape Target;
  Path->Target = &Target;
  Path->Step(0.5f);
  const std::vector<float> Placed = {Target.Position.X, Target.Scale.X, Target.Center.X,
                                     Target.RotX};
  Owner.reset();  // the host's shape destroys the plug-in's path and its list
  EXPECT_EQ((std::vector<float>{Target.Position.X, Target.Scale.X, Target.Center.X, Target.RotX}),
            Placed);
  EXPECT_EQ(Placed[0], 5.0f);
}

}  // namespace
