// SPDX-License-Identifier: Apache-2.0
// The path mover: playback round the loop, the stored form, copies, and damaged input.
#include <mpfr.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CountingNew.h"
#include "FrmPath.h"
#include "StreamFixture.h"

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

// The library's registry as its start fills it, so that lists are read and copied by name.
const bool Registered = [] {
  RegisterCoreClasses();
  RegisterSceneClasses();
  return true;
}();

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class PathTest : public StreamTest {};

TMarker Point(float X, float Time) {
  TMarker M = DefaultMarker;
  M.Position.X = X;
  M.Time = Time;
  return M;
}

std::unique_ptr<TArray> ListOf(std::initializer_list<TMarker> Points, int32_t ItemSize = 100) {
  auto L = std::make_unique<TArray>(ItemSize);
  for (const TMarker& P : Points) L->Add(&P);
  return L;
}

// P0 at X 0 with time 1, P1 at X 10 with time 2: the two-point path of the examples.
std::unique_ptr<TPath> TwoPoints() {
  return std::make_unique<TPath>(ListOf({Point(0, 1), Point(10, 2)}));
}

Bytes F32(float V) { return Le32(std::bit_cast<int32_t>(V)); }
Bytes Zeros(std::size_t N) { return Bytes(N, 0); }
Bytes RecordBytes(const TMarker& M) {
  Bytes B(sizeof M);
  std::memcpy(B.data(), &M, sizeof M);
  return B;
}
Bytes ListBytes(const TArray& L) {
  Bytes B(static_cast<std::size_t>(L.Count) * static_cast<std::size_t>(L.ItemSize));
  if (!B.empty()) std::memcpy(B.data(), L.Data.get(), B.size());
  return B;
}
uint32_t Bits(float V) { return std::bit_cast<uint32_t>(V); }

// The twelve fields Step writes, in its order, with the shape's Scale.
std::vector<float> Placement(const TShape& S) {
  return {S.Position.X, S.Position.Y, S.Position.Z, S.Center.X, S.Center.Y, S.Center.Z,
          S.Scale.X,    S.Scale.Y,    S.Scale.Z,    S.RotX,     S.RotY,     S.RotZ};
}
std::vector<uint32_t> PlacementBits(const TShape& S) {
  std::vector<uint32_t> B;
  for (float V : Placement(S)) B.push_back(Bits(V));
  return B;
}
// The twelve values of a control point that Step interpolates, in its order.
std::array<float*, 12> Components(TMarker& M) {
  return {&M.Position.X, &M.Position.Y, &M.Position.Z, &M.Center.X,   &M.Center.Y,   &M.Center.Z,
          &M.Scale.X,    &M.Scale.Y,    &M.Scale.Z,    &M.Rotation.X, &M.Rotation.Y, &M.Rotation.Z};
}
// A target whose every field Step writes holds V.
void Fill(TShape& S, float V) {
  S.Position = S.Center = S.Scale = {V, V, V};
  S.RotX = S.RotY = S.RotZ = V;
}

// ---------------------------------------------------------------------------------------------
// Playback

TEST_F(PathTest, StepsOfTheTwoPointLoop) {
  struct Case {
    bool FromStart;  // a new path on P0, P1; otherwise the path of the row before
    float Dt;
    int32_t Current, Next;
    float Elapsed, X;
  };
  const Case Cases[] = {
      {true, 0.5f, 0, 1, 0.5f, 5},     // no advance, t = 0.5
      {false, 0.5f, 1, 0, 0, 10},      // Elapsed reaches P0's time: advance, t = 0
      {false, 1.0f, 1, 0, 1, 5},       // t = 1/2, from P1 toward P0
      {false, 1.5f, 0, 1, 0.5f, 5},    // 2.5 reaches P1's 2; P0's time 1 is the divisor
      {true, 5.0f, 1, 0, 4, -10},      // one advance only, however large dt: t = 2
      {false, 0, 0, 1, 2, 20},         // Elapsed 4 reaches 2 once more: t = 2
      {false, 0, 1, 0, 1, 5},          // 2 reaches 1: t = 0.5
      {true, -0.5f, 0, 1, -0.5f, -5},  // negative: beyond P0, away from P1
      {false, 1.5f, 1, 0, 0, 10},      //
      {false, -1.0f, 1, 0, -1, 15},    // never back to P0: beyond P1, away from P0
      {false, -10, 1, 0, -11, 65},     //
  };
  std::unique_ptr<TPath> P;
  TShape Target;
  for (std::size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(testing::Message() << "row " << I << ", Step (" << C.Dt << ")");
    if (C.FromStart) P = TwoPoints();
    P->Target = &Target;
    P->Step(C.Dt);
    EXPECT_EQ(P->Current, C.Current);
    EXPECT_EQ(P->Next, C.Next);
    EXPECT_EQ(P->Elapsed, C.Elapsed);
    EXPECT_EQ(Target.Position.X, C.X);
  }
}

TEST_F(PathTest, EveryFieldIsInterpolatedAsPlainNumbers) {
  struct Case {
    const char* What;
    TVector3D TMarker::*Field;
    float A, B, Expected;  // the field's components at P0 and at P1, and at t = 0.5
  };
  const Case Cases[] = {
      {"rotation 350 to 10 turns back through 180", &TMarker::Rotation, 350, 10, 180},
      {"rotation -170 to 170 goes through 0", &TMarker::Rotation, -170, 170, 0},
      {"scale 1 to 3", &TMarker::Scale, 1, 3, 2},
      {"centre -4 to 0", &TMarker::Center, -4, 0, -2},
      {"position 0 to 10", &TMarker::Position, 0, 10, 5},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMarker P0 = DefaultMarker, P1 = DefaultMarker;
    P0.*C.Field = {C.A, C.A, C.A};
    P1.*C.Field = {C.B, C.B, C.B};
    TPath P(ListOf({P0, P1}));
    TShape Target;
    P.Target = &Target;
    P.Step(0.5f);
    TMarker Want = DefaultMarker;  // the other fields stay as in both points
    Want.*C.Field = {C.Expected, C.Expected, C.Expected};
    const std::vector<float> Expected = {Want.Position.X, Want.Position.Y, Want.Position.Z,
                                         Want.Center.X,   Want.Center.Y,   Want.Center.Z,
                                         Want.Scale.X,    Want.Scale.Y,    Want.Scale.Z,
                                         Want.Rotation.X, Want.Rotation.Y, Want.Rotation.Z};
    EXPECT_EQ(Placement(Target), Expected);
  }
}

TEST_F(PathTest, AOnePointPathHoldsItsTarget) {
  struct Case {
    float Dt, Elapsed;
  };
  const Case Cases[] = {
      {0.5f, 0.5f},  // below the point's time
      {0.5f, 0},     // reaches it: both indexes stay 0, Elapsed drops by the time
      {2.5f, 1.5f},  // one advance only
      {0, 0.5f},     //
      {-3, -2.5f},   //
  };
  // Next 0 as a stream gives it, and Next 1 as the list constructor gives it: the index
  // outside the list is taken as 0.
  for (const int32_t Next : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "Next " << Next);
    TPath P(ListOf({Point(7, 1)}));
    P.Next = Next;
    TShape Target;
    P.Target = &Target;
    for (const Case& C : Cases) {
      P.Step(C.Dt);
      EXPECT_EQ(P.Current, 0);
      EXPECT_EQ(P.Next, 0);
      EXPECT_EQ(P.Elapsed, C.Elapsed) << "Step (" << C.Dt << ")";
      EXPECT_EQ(Target.Position.X, 7) << "Step (" << C.Dt << ")";
    }
  }
}

TEST_F(PathTest, APathReadWithBothIndexesAtZeroMovesByJumps) {
  const TMarker P0 = Point(0, 1), P1 = Point(10, 2), P2 = Point(20, 3);
  Feed(Cat({Str("TArray"), Le32(3) /*count*/, Le32(100) /*item size*/, RecordBytes(P0),
            RecordBytes(P1), RecordBytes(P2), Le32(0) /*Current*/, Le32(0) /*Next*/,
            F32(0) /*Elapsed*/}));
  TPath P;
  P.Load(F);
  ASSERT_NE(P.Markers, nullptr);
  struct Case {
    float Dt;
    int32_t Current, Next;
    float X;
  };
  const Case Cases[] = {
      {0.5f, 0, 0, 0},  {0.5f, 1, 1, 10}, {1.0f, 1, 1, 10},
      {1.0f, 2, 2, 20}, {2.5f, 2, 2, 20}, {0.5f, 0, 0, 0},
  };
  TShape Target;
  P.Target = &Target;
  for (const Case& C : Cases) {
    P.Step(C.Dt);
    EXPECT_EQ(P.Current, C.Current) << "Step (" << C.Dt << ")";
    EXPECT_EQ(P.Next, C.Next);
    EXPECT_EQ(Target.Position.X, C.X);
  }
}

// (1 - t) * a + t * b as the rules read it: each operation rounded to nearest with a 64-bit
// significand, the result rounded to single once. Worked out by MPFR, apart from the
// floating-point unit that Step uses; no intermediate here comes near MPFR's exponent bounds.
float WideLerp(float T, float A, float B) {
  mpfr_t W, U, P, Q;
  mpfr_inits2(64, W, U, P, Q, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_flt(W, T, MPFR_RNDN);
  mpfr_ui_sub(U, 1, W, MPFR_RNDN);
  mpfr_set_flt(P, A, MPFR_RNDN);
  mpfr_mul(P, U, P, MPFR_RNDN);
  mpfr_set_flt(Q, B, MPFR_RNDN);
  mpfr_mul(Q, W, Q, MPFR_RNDN);
  mpfr_add(P, P, Q, MPFR_RNDN);
  const float R = mpfr_get_flt(P, MPFR_RNDN);
  mpfr_clears(W, U, P, Q, static_cast<mpfr_ptr>(nullptr));
  return R;
}

// The twelve values of A moved toward B by T with WideLerp. Without a place on the line (a
// weight that is not finite, or one that takes a value finite at both points past the range of
// a single) the next point is shown as it is.
TMarker Mixed(float T, TMarker A, TMarker B) {
  if (!std::isfinite(T)) return B;
  const std::array<float*, 12> From = Components(A), To = Components(B);
  for (std::size_t I = 0; I < From.size(); ++I) {
    const float V = WideLerp(T, *From[I], *To[I]);
    if (!std::isfinite(V) && std::isfinite(*From[I]) && std::isfinite(*To[I])) return B;
    *From[I] = V;
  }
  return A;
}

// Step as its rules read, with the two control points copied out of the list by GetItem and
// the interpolation of WideLerp: the fast Step must give the same bits in every field and in
// its state.
struct Reference {
  int32_t Current, Next;
  float Elapsed;

  void Step(const TArray& List, float Dt, TShape& Target) {
    Elapsed = Elapsed + Dt;
    TMarker A{}, B{};
    List.GetItem(Current, &A);
    if (Elapsed >= A.Time) {
      Current = Current + 1 < List.Count ? Current + 1 : 0;
      Next = Next + 1 < List.Count ? Next + 1 : 0;
      Elapsed = Elapsed - A.Time;
    }
    List.GetItem(Current, &A);
    List.GetItem(Next, &B);
    const float T = Elapsed / A.Time;
    A = Mixed(T, A, B);
    Target.Position = A.Position;
    Target.Center = A.Center;
    Target.Scale = A.Scale;
    Target.RotX = A.Rotation.X;
    Target.RotY = A.Rotation.Y;
    Target.RotZ = A.Rotation.Z;
  }
};

TEST_F(PathTest, StepGivesTheBitsOfItsRulesRead) {
  // Values that do not round evenly, tiny and huge ones, subnormals and signed zeros.
  const float Values[] = {0.1f,  -1.0f / 3, 12345.678f, -0.0f,   1e-8f,   3e38f,    -2.5e-39f, 7.0f,
                          1e30f, -6.02e23f, 0.0f,       359.99f, -0.001f, 1.0f / 7, 2.675f};
  const float Times[] = {0.3f, 1.0f / 60, 7.7f, 1e-3f, 0.0f, 2.0f, 1e5f};
  const float Dts[] = {1.0f / 60, 0.1f, -0.05f, 1e-7f, 0.0f, 3.3f, 0.25f, -1e-3f, 42.0f, 0.016f};
  struct Case {
    int32_t Points;
    int32_t Current, Next;  // as a stream may give them, in range
  };
  const Case Cases[] = {{2, 0, 1}, {3, 0, 1}, {5, 2, 3}, {4, 1, 3}, {3, 2, 2}, {7, 6, 0}};
  unsigned Seed = 12345;
  auto Pick = [&Seed](std::size_t N) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 16) % N;
  };
  for (const Case& C : Cases) {
    auto List = std::make_unique<TArray>(100);
    for (int32_t I = 0; I < C.Points; ++I) {
      TMarker M = DefaultMarker;
      for (float* V : Components(M)) *V = Values[Pick(std::size(Values))];
      M.Time = Times[Pick(std::size(Times))];
      List->Add(&M);
    }
    const TArray& Points = *List;
    TPath P(std::move(List));
    P.Current = C.Current;
    P.Next = C.Next;
    Reference R{C.Current, C.Next, 0};
    TShape Got, Want;
    P.Target = &Got;
    for (int K = 0; K < 2000; ++K) {
      const float Dt = Dts[Pick(std::size(Dts))];
      P.Step(Dt);
      R.Step(Points, Dt, Want);
      ASSERT_EQ(P.Current, R.Current) << C.Points << " points, step " << K;
      ASSERT_EQ(P.Next, R.Next) << C.Points << " points, step " << K;
      ASSERT_EQ(Bits(P.Elapsed), Bits(R.Elapsed)) << C.Points << " points, step " << K;
      ASSERT_EQ(PlacementBits(Got), PlacementBits(Want)) << C.Points << " points, step " << K;
    }
  }
}

// A Step whose weight is exactly T, from A toward B, into Target; gives the weight it used.
// A weight of 0 or more comes after an advance from a point without travel time onto A, whose
// time is 1; a negative one from a Step back on A.
float StepAt(float T, const TMarker& A, const TMarker& B, TShape& Target) {
  TMarker From = A, To = B, Before = DefaultMarker;
  From.Time = 1;
  Before.Time = 0;
  TPath P(std::signbit(T) ? ListOf({From, To}) : ListOf({Before, From, To}));
  P.Target = &Target;
  P.Step(T);
  return P.Elapsed;
}

TEST_F(PathTest, StepInterpolatesWithA64BitSignificand) {
  // A = -0x1.41c4p+90 and B = 0x1.67b538p+16 at t = 0x1.ffe2a8p-1: the exact value lies so near
  // the middle between two singles that rounding to double first lands on the middle and then
  // on the wrong side of it (-0x1.270e7cp+78); a 64-bit significand keeps it off.
  EXPECT_EQ(WideLerp(0x1.ffe2a8p-1f, -0x1.41c4p+90f, 0x1.67b538p+16f), -0x1.270e7ap+78f);
  struct Case {
    float T, A, B;
  };
  // Cases where rounding the operations to double moves the result by one unit.
  const Case Cases[] = {
      {0x1.ffe2a8p-1f, -0x1.41c4p+90f, 0x1.67b538p+16f},
      {0x1.ff7ap-1f, -0x1.c2d74p-49f, 0x1.aa958cp-117f},
      {0x1.fe8bcp-1f, 0x1.9138p+82f, -0x1.2be936p+12f},
      {0x1.ee8p-1f, -0x1.0453ap+34f, 0x1.31a65p-32f},
      {0x1.ffee4p-1f, 0x1.69fe4p-10f, -0x1.a175b8p-80f},
      {0x1.eab98p-1f, 0x1.542p+119f, 0x1.1d803cp+59f},
      {0x1.72p-1f, 0x1.c6bc4p-16f, -0x1.f5482ap-73f},
      {0x1.dp-1f, -0x1.0ea736p+0f, -0x1.b36bf6p-64f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << C.T << " " << C.A << " " << C.B);
    TMarker A = DefaultMarker, B = DefaultMarker;
    A.Position = A.Center = A.Scale = A.Rotation = {C.A, C.A, C.A};
    B.Position = B.Center = B.Scale = B.Rotation = {C.B, C.B, C.B};
    TShape Target;
    ASSERT_EQ(Bits(StepAt(C.T, A, B, Target)), Bits(C.T));
    const float Want = WideLerp(C.T, C.A, C.B);
    ASSERT_NE(Bits(Want), Bits(static_cast<float>((1.0 - C.T) * C.A + double{C.T} * C.B)))
        << "the case must tell the two precisions apart";
    for (float V : Placement(Target)) EXPECT_EQ(Bits(V), Bits(Want)) << std::hexfloat << V;
  }
}

TEST_F(PathTest, StepMatchesTheWideReferenceOnRandomBits) {
  // Random finite singles as ends, weights from random bits and from [0.5, 1), where the
  // products are exact and the sum alone decides.
  std::mt19937 Gen(20240613);
  const auto Finite = [&Gen] {
    for (;;) {
      const float V = std::bit_cast<float>(static_cast<uint32_t>(Gen()));
      if (std::isfinite(V)) return V;
    }
  };
  for (int K = 0; K < 20000; ++K) {
    const float T =
        K % 2 ? Finite() : std::bit_cast<float>(0x3F000000u | (static_cast<uint32_t>(Gen()) >> 9));
    TMarker A = DefaultMarker, B = DefaultMarker;
    for (float* V : Components(A)) *V = Finite();
    for (float* V : Components(B)) *V = Finite();
    TShape Target;
    const float W = StepAt(T, A, B, Target);
    // Finite ends and weight: no intermediate overflows a 64-bit significand's range.
    TMarker Want = Mixed(W, A, B);
    const std::array<float*, 12> Values = Components(Want);
    const std::vector<float> Got = Placement(Target);
    for (std::size_t I = 0; I < Values.size(); ++I) {
      ASSERT_EQ(Bits(Got[I]), Bits(*Values[I]))
          << std::hexfloat << "t " << W << " a " << *Components(A)[I] << " b " << *Components(B)[I];
    }
  }
}

TEST_F(PathTest, ANaNStepNeverAdvances) {
  auto P = TwoPoints();
  TShape Target;
  P->Target = &Target;
  P->Step(kNaN);
  EXPECT_EQ(P->Current, 0);
  EXPECT_EQ(P->Next, 1);
  EXPECT_TRUE(std::isnan(P->Elapsed));
  P->Step(100);  // NaN stays NaN, and counts as below every time
  EXPECT_EQ(P->Current, 0);
}

TEST_F(PathTest, StepAllocatesNothing) {
  auto P = TwoPoints();
  TShape Target;
  TLight Light;
  const long long Before = NewCalls();
  for (int I = 0; I < 1000; ++I) {
    P->Target = I % 2 ? static_cast<TSceneObj*>(&Target) : &Light;
    P->Step(0.01f);
  }
  EXPECT_EQ(NewCalls() - Before, 0);
}

// ---------------------------------------------------------------------------------------------
// Stored form, copies, destruction

// DefaultMarker as stored: at the origin, no centre, scale 1, no rotation, time 1, no name.
Bytes DefaultRecord() {
  const Bytes One = F32(1.0f);  // 00 00 80 3F
  return Cat({Zeros(24) /*Position, Center*/, One, One, One /*Scale*/, Zeros(12) /*Rotation*/,
              One /*Time*/, Zeros(48) /*Name: length 0 and 47 characters*/});
}

TEST_F(PathTest, SaveOfANewPathWritesItsListAndState) {
  const Bytes Payload = Cat({Le32(6), Text("TArray") /*list frame*/, Le32(2) /*count*/,
                             Le32(100) /*item size*/, DefaultRecord(), DefaultRecord(),
                             Le32(0) /*Current*/, Le32(1) /*Next*/, Le32(0) /*Elapsed 0.0*/});
  ASSERT_EQ(Payload.size(), 230u);
  ASSERT_EQ(RecordBytes(DefaultMarker), DefaultRecord());

  TPath P(ListOf({DefaultMarker, DefaultMarker}));
  P.Save(F);
  EXPECT_EQ(Written(), Payload);

  Feed(Payload);
  auto Back = PathRec.Factory();
  Back->Load(F);
  const auto& Q = static_cast<const TPath&>(*Back);
  ASSERT_NE(Q.Markers, nullptr);
  EXPECT_EQ(Q.Markers->ItemSize, 100);
  EXPECT_EQ(ListBytes(*Q.Markers), ListBytes(*P.Markers));
  EXPECT_EQ(Q.Current, 0);
  EXPECT_EQ(Q.Next, 1);
  EXPECT_EQ(Q.Elapsed, 0);
  EXPECT_EQ(Position(), 230);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PathTest, TheFactoryMakesTheZeroState) {
  EXPECT_EQ(PathRec.Name, "TPath");
  EXPECT_EQ(PathRec.Next, nullptr);
  EXPECT_EQ(kestrel::FindStoredClass("TPath"), nullptr) << "the record is the host's to register";
  auto Obj = PathRec.Factory();
  const auto* P = dynamic_cast<const TPath*>(Obj.get());
  ASSERT_NE(P, nullptr);
  EXPECT_STREQ(P->ClassName(), "TPath");
  EXPECT_EQ(P->Markers, nullptr);
  EXPECT_EQ(P->Current, 0);
  EXPECT_EQ(P->Next, 0);
  EXPECT_EQ(P->Elapsed, 0);
  EXPECT_EQ(P->Target, nullptr);
  P->Save(F);
  EXPECT_EQ(Written(), Cat({Le32(0) /*null list*/, Le32(0), Le32(0), Le32(0) /*state*/}));
}

TEST_F(PathTest, ShortStateKeepsWhatDidNotCome) {
  struct Case {
    std::size_t StateBytes;  // of the 12 that follow the null list
    int32_t Current, Next;
    float Elapsed;
  };
  const Bytes State = Cat({Le32(2) /*Current*/, Le32(1) /*Next*/, F32(0.75f) /*Elapsed*/});
  for (const Case C :
       {Case{12, 2, 1, 0.75f}, Case{6, 2, 0x7777'0001, -3}, Case{0, 5, 0x77777777, -3}}) {
    Bytes In = Cat({Le32(0) /*null list*/});
    In.insert(In.end(), State.begin(), State.begin() + static_cast<std::ptrdiff_t>(C.StateBytes));
    Feed(In);
    Reports().clear();
    TPath P;
    P.Current = 5;
    P.Next = 0x77777777;
    P.Elapsed = -3;
    P.Load(F);
    EXPECT_EQ(P.Current, C.Current) << C.StateBytes << " bytes";
    EXPECT_EQ(P.Next, C.Next) << C.StateBytes << " bytes";
    EXPECT_EQ(P.Elapsed, C.Elapsed) << C.StateBytes << " bytes";
    EXPECT_EQ(Reports().size(), C.StateBytes < 12 ? 1u : 0u);
  }
}

TEST_F(PathTest, AssignCopiesTheLoopWhereItStands) {
  auto Source = TwoPoints();
  TShape Target;
  Source->Target = &Target;
  Source->Step(1.25f);  // past P0: Current 1, Next 0, Elapsed 0.25
  ASSERT_EQ(Source->Current, 1);

  auto Obj = PathRec.Factory();
  Obj->Assign(*Source);
  auto& Copy = static_cast<TPath&>(*Obj);
  EXPECT_EQ(Copy.Target, nullptr) << "a copy moves nothing until the host sets its target";
  EXPECT_EQ(Copy.Current, 1);
  EXPECT_EQ(Copy.Next, 0);
  EXPECT_EQ(Copy.Elapsed, 0.25f);
  ASSERT_NE(Copy.Markers, nullptr);
  EXPECT_NE(Copy.Markers.get(), Source->Markers.get());
  EXPECT_NE(Copy.Markers->Data.get(), Source->Markers->Data.get())
      << "the copy's list must not share storage with the source";
  EXPECT_EQ(Copy.Markers->ItemSize, 100);
  EXPECT_EQ(ListBytes(*Copy.Markers), ListBytes(*Source->Markers));

  const Bytes Before = ListBytes(*Source->Markers);
  const TMarker Moved = Point(-99, 4);
  Copy.Markers->SetItem(0, &Moved);
  Copy.Markers->Delete(1);
  EXPECT_EQ(ListBytes(*Source->Markers), Before)
      << "changing the copy's list must leave the source's as it was";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PathTest, AssignOfOddSources) {
  struct Case {
    const char* What;
    std::unique_ptr<TStoredObj> (*Make)();
    bool List;  // the copy has one
    std::vector<std::string> Reports;
  };
  const Case Cases[] = {
      {"a path without a list",
       []() -> std::unique_ptr<TStoredObj> { return std::make_unique<TPath>(nullptr); },
       false,
       {}},
      {"a list of another item size",
       []() -> std::unique_ptr<TStoredObj> {
         return std::make_unique<TPath>(ListOf({Point(1, 1)}, 12));
       },
       false,
       {msg::BadItemSize.Str() + "12"}},
      {"a list of another class",
       []() -> std::unique_ptr<TStoredObj> {
         auto L = std::make_unique<TVectorArray>();
         L->ItemSize = 100;
         const TMarker M = DefaultMarker;
         L->Add(&M);
         return std::make_unique<TPath>(std::move(L));
       },
       false,
       {msg::WrongClass.Str() + "TVectorArray"}},
      {"a mover that is no path",
       []() -> std::unique_ptr<TStoredObj> { return std::make_unique<TMover>(); },
       false,
       {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Reports().clear();
    const auto Source = C.Make();
    TPath Copy;
    Copy.Assign(*Source);
    EXPECT_EQ(Copy.Markers != nullptr, C.List);
    EXPECT_EQ(Reports(), C.Reports);
    const auto* SourcePath = dynamic_cast<const TPath*>(Source.get());
    EXPECT_EQ(Copy.Next, SourcePath ? SourcePath->Next : 0);
  }
}

TEST_F(PathTest, AssignFromItselfKeepsTheList) {
  auto P = TwoPoints();
  const Bytes Before = ListBytes(*P->Markers);
  P->Assign(*P);
  ASSERT_NE(P->Markers, nullptr);
  EXPECT_EQ(ListBytes(*P->Markers), Before);
  EXPECT_EQ(P->Next, 1);
}

// A list that says when it is destroyed.
struct WatchedList : TArray {
  explicit WatchedList(bool& Gone) : TArray(100), Gone_(Gone) {}
  ~WatchedList() override { Gone_ = true; }
  bool& Gone_;
};

TEST_F(PathTest, DestructionDestroysTheListAndLeavesTheTarget) {
  struct Case {
    const char* What;
    bool OwnedByTheTarget;  // destroyed through the shape's Mover
  };
  for (const Case C : {Case{"alone", false}, Case{"through its scene object", true}}) {
    SCOPED_TRACE(C.What);
    bool Gone = false;
    auto List = std::make_unique<WatchedList>(Gone);
    for (const TMarker& M : {Point(0, 1), Point(10, 2)}) List->Add(&M);
    auto Path = std::make_unique<TPath>(std::move(List));
    TShape Target;
    auto Owner = std::make_unique<TShape>();
    Path->Target = &Target;
    Path->Step(0.5f);
    const std::vector<uint32_t> Placed = PlacementBits(Target);
    if (C.OwnedByTheTarget) {
      Owner->Mover = std::move(Path);
      Owner.reset();
    } else {
      Path.reset();
    }
    EXPECT_TRUE(Gone) << "the path's list must be destroyed with it";
    EXPECT_EQ(PlacementBits(Target), Placed);
  }
}

// ---------------------------------------------------------------------------------------------
// Faults and damaged input

TEST_F(PathTest, AStepWithoutAFiniteResultShowsTheNextPoint) {
  struct Case {
    const char* What;
    float Time;  // of P1
    std::vector<float> Dts;
    int32_t Current;
    float Elapsed, X;
    bool AtP0;  // the target shows P0 as it is
  };
  // P0 at X 0 with time 1, P1 at X 10 with the time of the case.
  const Case Cases[] = {
      {"reached with nothing left over (0 / 0)", 0, {1.0f}, 1, 0, 0, true},
      {"reached with time left over (0.5 / 0)", 0, {1.5f}, 1, 0.5f, 0, true},
      {"stepped back while on it (-0.5 / 0)", 0, {1.0f, -0.5f}, 1, -0.5f, 0, true},
      {"left at the next step", 0, {1.0f, 0.25f}, 0, 0.25f, 2.5f, false},
      {"left with the time left over", 0, {1.5f, 0}, 0, 0.5f, 5, false},
      {"a time so short the weight overflows (0.5 / 1e-40)", 1e-40f, {1.5f}, 1, 0.5f, 0, true},
      {"a short negative time (0.5 / -1e-40)", -1e-40f, {1.5f}, 1, 0.5f, 0, true},
      {"a short time reached exactly (0 / 1e-40): weight 0", 1e-40f, {1.0f}, 1, 0, 10, false},
      {"a short time left at the next step", 1e-40f, {1.5f, 0}, 0, 0.5f, 5, false},
      {"a finite weight (2^-6 / 1e-40 = 1.6e38) past a single's range",
       1e-40f,
       {1 + 0x1p-6f},
       1,
       0x1p-6f,
       0,
       true},
      {"a finite negative weight (2^-6 / -1e-40) past it",
       -1e-40f,
       {1 + 0x1p-6f},
       1,
       0x1p-6f,
       0,
       true},
      {"the least time (2^-23 / 1e-45 = 2^126) past it",
       1e-45f,
       {1 + 0x1p-23f},
       1,
       0x1p-23f,
       0,
       true},
      {"the least time reached exactly: weight 0", 1e-45f, {1.0f}, 1, 0, 10, false},
      {"a small time extrapolates (0.5 / 2^-10 = 512)", 0x1p-10f, {1.5f}, 1, 0.5f, -5110, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMarker P1 = Point(10, C.Time);
    P1.Center = {1, 2, 3};
    P1.Scale = {4, 5, 6};
    P1.Rotation = {7, 8, 9};
    TPath P(ListOf({Point(0, 1), P1}));
    TShape Target;
    P.Target = &Target;
    for (float Dt : C.Dts) P.Step(Dt);
    EXPECT_EQ(P.Current, C.Current);
    EXPECT_EQ(P.Elapsed, C.Elapsed);
    EXPECT_EQ(Target.Position.X, C.X);
    for (float V : Placement(Target)) EXPECT_TRUE(std::isfinite(V)) << V;
    if (C.AtP0) {
      EXPECT_EQ(Placement(Target), (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0}))
          << "without a weight the target must show the next point, P0";
    }
  }
}

TEST_F(PathTest, AValueThatIsNotFiniteAtAPointStaysSo) {
  // P1 at X 10 with Y infinite and a time of 2^-10: 0.5 elapsed on it is a weight of 512.
  TMarker P1 = Point(10, 0x1p-10f);
  P1.Position.Y = kInf;
  TPath P(ListOf({Point(0, 1), P1}));
  TShape Target;
  P.Target = &Target;
  P.Step(1.5f);
  EXPECT_EQ(Target.Position.X, -5110) << "the finite values must still extrapolate";
  EXPECT_EQ(Target.Position.Y, -kInf);
}

TEST_F(PathTest, ANaNElapsedShowsTheNextPoint) {
  auto P = TwoPoints();
  TShape Target;
  P->Target = &Target;
  P->Step(kNaN);
  EXPECT_EQ(Placement(Target), (std::vector<float>{10, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0}));
}

TEST_F(PathTest, StepWithoutAUsableListOrTargetDoesNothing) {
  struct Case {
    const char* What;
    std::unique_ptr<TArray> (*List)();
    bool Target;
  };
  const Case Cases[] = {
      {"no list", [] { return std::unique_ptr<TArray>(); }, true},
      {"an empty list", [] { return std::make_unique<TArray>(100); }, true},
      {"a list of 12-byte items",
       [] {
         return ListOf({Point(1, 1), Point(2, 1)}, 12);
       },
       true},
      {"no target",
       [] {
         return ListOf({Point(1, 1), Point(2, 1)});
       },
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TPath P(C.List());
    P.Current = 0;
    P.Next = 1;
    P.Elapsed = 0.25f;
    TShape Target;
    Fill(Target, 123);
    P.Target = C.Target ? &Target : nullptr;
    P.Step(0.5f);
    EXPECT_EQ(P.Current, 0);
    EXPECT_EQ(P.Next, 1);
    EXPECT_EQ(P.Elapsed, 0.25f);
    EXPECT_EQ(Placement(Target), std::vector<float>(12, 123));
  }
}

TEST_F(PathTest, IndexesOutsideTheListAreTakenAsZero) {
  struct Case {
    int32_t Current, Next;  // as read; on a list of P0 (X 0), P1 (X 10), P2 (X 20)
    int32_t NowCurrent, NowNext;
    float X;  // after Step (0.5) with times 1
  };
  const Case Cases[] = {
      {3, 1, 0, 1, 5},   // Current one past the end
      {-1, 1, 0, 1, 5},  //
      {INT32_MIN, INT32_MAX, 0, 0, 0},
      {1, 3, 1, 0, 5},    // Next one past the end
      {2, -7, 2, 0, 10},  //
      {2, 0, 2, 0, 10},   // in range: as it is
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "Current " << C.Current << ", Next " << C.Next);
    TPath P(ListOf({Point(0, 1), Point(10, 1), Point(20, 1)}));
    P.Current = C.Current;
    P.Next = C.Next;
    TShape Target;
    P.Target = &Target;
    P.Step(0.5f);
    EXPECT_EQ(P.Current, C.NowCurrent);
    EXPECT_EQ(P.Next, C.NowNext);
    EXPECT_EQ(Target.Position.X, C.X);
  }
}

TEST_F(PathTest, LoadRefusesAListThatIsNoListOfControlPoints) {
  const TMarker M = Point(3, 1);
  struct Case {
    const char* What;
    Bytes List;  // the list's object frame
    bool Kept;
    std::vector<std::string> Reports;
  };
  const Case Cases[] = {
      {"control points",
       Cat({Str("TArray"), Le32(1) /*count*/, Le32(100) /*item size*/, RecordBytes(M)}),
       true,
       {}},
      {"an empty list of control points", Cat({Str("TArray"), Le32(0), Le32(100)}), true, {}},
      {"a null list", Le32(0), false, {}},
      {"12-byte items",
       Cat({Str("TArray"), Le32(1), Le32(12), Zeros(12)}),
       false,
       {msg::BadItemSize.Str() + "12"}},
      {"101-byte items",
       Cat({Str("TArray"), Le32(1), Le32(101), Zeros(101)}),
       false,
       {msg::BadItemSize.Str() + "101"}},
      {"an empty list of 99-byte items",
       Cat({Str("TArray"), Le32(0), Le32(99)}),
       false,
       {msg::BadItemSize.Str() + "99"}},
      {"a negative item size (the array reads itself as empty, item size 1)",
       Cat({Str("TArray"), Le32(0), Le32(-5)}),
       false,
       {msg::BadItemSize.Str() + "-5", msg::BadItemSize.Str() + "1"}},
      {"a vector array of 100-byte items",
       Cat({Str("TVectorArray"), Le32(1), Le32(100), RecordBytes(M)}),
       false,
       {msg::WrongClass.Str() + "TVectorArray"}},
      {"a container",
       Cat({Str("TContainer"), Le32(0) /*count*/}),
       false,
       {msg::WrongClass.Str() + "TContainer"}},
      {"a class this library does not make",
       Str("TPath") /*its payload is not read: the state follows the name*/,
       false,
       {msg::ReadUnregistered.Str() + "TPath"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const Bytes In = Cat({C.List, Le32(2) /*Current*/, Le32(1) /*Next*/, F32(0.75f) /*Elapsed*/});
    Feed(In);
    Reports().clear();
    TPath P;
    P.Load(F);
    EXPECT_EQ(P.Markers != nullptr, C.Kept);
    if (P.Markers) {
      EXPECT_EQ(P.Markers->ItemSize, 100);
    }
    EXPECT_EQ(Reports(), C.Reports);
    EXPECT_EQ(P.Current, 2) << "the state behind the list must still be read in step";
    EXPECT_EQ(P.Next, 1);
    EXPECT_EQ(P.Elapsed, 0.75f);
    EXPECT_EQ(Position(), static_cast<long>(In.size()));
  }
}

TEST_F(PathTest, LoadOverAListReplacesIt) {
  bool Gone = false;
  auto Old = std::make_unique<WatchedList>(Gone);
  TPath P(std::move(Old));
  Feed(Cat({Le32(0) /*null list*/, Le32(0), Le32(1), F32(0)}));
  P.Load(F);
  EXPECT_TRUE(Gone) << "the old list must be destroyed, not leaked";
  EXPECT_EQ(P.Markers, nullptr);
}

// A target followed by bytes that must stay as they are: nothing outside the object's own
// fields may be written.
template <class T>
struct Guarded {
  T Object;
  unsigned char After[256];
};

TEST_F(PathTest, OnlyShapesGetTheScale) {
  TMarker P0 = Point(0, 1), P1 = Point(10, 1);
  P0.Center = {2, 2, 2};
  P0.Scale = {1, 1, 1};
  P1.Scale = {3, 3, 3};
  P1.Rotation = {90, 90, 90};
  TPath P(ListOf({P0, P1}));

  struct TBigShape : TShape {
    float Extra = 77;
  };
  Guarded<TShape> Shape{};
  Guarded<TBigShape> Big{};
  Guarded<TLight> Light{};
  Guarded<TSceneObj> Plain{};
  struct Case {
    const char* What;
    TSceneObj* Target;
    const unsigned char* After;
    TVector3D* Scale;  // the target's scale, or null
  };
  const Case Cases[] = {
      {"a shape", &Shape.Object, Shape.After, &Shape.Object.Scale},
      {"a light", &Light.Object, Light.After, nullptr},
      {"a class derived from a shape", &Big.Object, Big.After, &Big.Object.Scale},
      {"a plain scene object", &Plain.Object, Plain.After, nullptr},
      {"the shape again", &Shape.Object, Shape.After, &Shape.Object.Scale},
      {"the light again", &Light.Object, Light.After, nullptr},
  };
  for (auto* G : {Shape.After, Big.After, Light.After, Plain.After}) std::memset(G, 0xA5, 256);
  Light.Object.LightParams.fill(0x5A);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    if (C.Scale) *C.Scale = {-1, -1, -1};
    P.Current = 0;
    P.Next = 1;
    P.Elapsed = 0;
    P.Target = C.Target;
    P.Step(0.5f);
    EXPECT_EQ(C.Target->Position.X, 5);
    EXPECT_EQ(C.Target->Center.X, 1);
    EXPECT_EQ(C.Target->RotX, 45);
    EXPECT_EQ(C.Target->RotZ, 45);
    if (C.Scale) {
      EXPECT_EQ(C.Scale->Y, 2);
    }
    EXPECT_EQ(std::vector<unsigned char>(C.After, C.After + 256),
              std::vector<unsigned char>(256, 0xA5))
        << "nothing beyond the target may be written";
  }
  EXPECT_EQ(Big.Object.Extra, 77);
  for (uint8_t B : Light.Object.LightParams) ASSERT_EQ(B, 0x5A);
}

}  // namespace
