// SPDX-License-Identifier: Apache-2.0
// Step of path movers as a host calls it on every frame, beside minimal loops that
// interpolate the same twelve values between the same two records of each object, read in
// place. Compare the medians of a case and its baselines at the same number of paths:
// BM_BaselineWide works at Step's own precision (long double, a 64-bit significand on x86-64)
// and is the least a Step must do; BM_Baseline works in double and shows what that precision
// costs by itself.
//
// BM_StepReadingTheMode adds to each Step the reads a Step would need to keep a floating-point
// mode of its own (the x87 word and MXCSR), and shows what that would cost.
//
// Counters: ns_per_step is the time of one Step (or one object of the baseline);
// allocs_per_step the heap allocations per Step, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchPaths.h"
#include "CountingNew.h"
#include "FrmPath.h"

namespace {

// N paths, each on its own two-point list, made one after another as a loaded scene makes them,
// and their targets in one array.
struct Scene {
  std::vector<std::unique_ptr<TStoredObj>> Movers;  // as the scene objects own them
  std::unique_ptr<TShape[]> Targets;
};

Scene MakeScene(int64_t N) {
  Scene S;
  S.Movers.reserve(static_cast<std::size_t>(N));
  S.Targets = std::make_unique<TShape[]>(static_cast<std::size_t>(N));
  for (int64_t I = 0; I < N; ++I) S.Movers.push_back(BenchPath(I));
  return S;
}

void ReportCounters(benchmark::State& State, int64_t N, long long Allocations) {
  const double Steps = static_cast<double>(State.iterations()) * static_cast<double>(N);
  State.SetItemsProcessed(State.iterations() * N);
  // Seconds per step, shown with an SI prefix (ns).
  State.counters["ns_per_step"] =
      benchmark::Counter(Steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  State.counters["allocs_per_step"] = static_cast<double>(Allocations) / Steps;
}

#if defined(__i386__) || defined(__x86_64__)
// Whether the thread's x87 word or MXCSR differ from the library's mode (masks, precision,
// rounding, flush-to-zero, denormals-are-zero), read as a Step that kept a mode of its own
// would have to read them on every call.
bool ModeDiffers() {
  unsigned short Word;
  unsigned Csr;
  __asm__ volatile("fnstcw %0" : "=m"(Word));
  __asm__ volatile("stmxcsr %0" : "=m"(Csr));
  return (Word & 0x0F3F) != 0x033F || (Csr & 0xFFC0) != 0x1F80;
}
#else
bool ModeDiffers() { return false; }
#endif

// The host's frame: for each scene object, set the mover's target and call Step through the
// base class, as a host that knows movers only as TMover does. With ReadMode, each Step is
// preceded by the reads of ModeDiffers.
template <bool ReadMode>
void StepFrames(benchmark::State& State) {
  const int64_t N = State.range(0);
  Scene S = MakeScene(N);
  const long long Before = kestrel::test::NewCalls();
  int64_t Differed = 0;
  for (auto _ : State) {
    for (int64_t I = 0; I < N; ++I) {
      auto* Mover = static_cast<TMover*>(S.Movers[static_cast<std::size_t>(I)].get());
      Mover->Target = &S.Targets[static_cast<std::size_t>(I)];
      if constexpr (ReadMode) Differed += ModeDiffers();
      Mover->Step(kBenchDt);
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(Differed);
  ReportCounters(State, N, kestrel::test::NewCalls() - Before);
}

void BM_Step(benchmark::State& State) { StepFrames<false>(State); }

// What Step would cost if it kept a floating-point mode of its own whatever the host set:
// the least such a guard does when the host has changed nothing is the two reads.
void BM_StepReadingTheMode(benchmark::State& State) { StepFrames<true>(State); }

inline float Mix(double U, double T, float A, float B) { return static_cast<float>(U * A + T * B); }

// The minimal loop: find the two records of each object in place, take the weight,
// interpolate the twelve values in double and store them. No advance, no checks, no call.
void BM_Baseline(benchmark::State& State) {
  const int64_t N = State.range(0);
  Scene S = MakeScene(N);
  const long long Before = kestrel::test::NewCalls();
  for (auto _ : State) {
    for (int64_t I = 0; I < N; ++I) {
      const auto& P = static_cast<const TPath&>(*S.Movers[static_cast<std::size_t>(I)]);
      TShape& To = S.Targets[static_cast<std::size_t>(I)];
      const auto* Points = reinterpret_cast<const TMarker*>(P.Markers->Data.get());
      const TMarker& A = Points[P.Current];
      const TMarker& B = Points[P.Next];
      const double T = P.Elapsed / A.Time;
      const double U = 1.0 - T;
      const TVector3D Position = {Mix(U, T, A.Position.X, B.Position.X),
                                  Mix(U, T, A.Position.Y, B.Position.Y),
                                  Mix(U, T, A.Position.Z, B.Position.Z)};
      const TVector3D Center = {Mix(U, T, A.Center.X, B.Center.X),
                                Mix(U, T, A.Center.Y, B.Center.Y),
                                Mix(U, T, A.Center.Z, B.Center.Z)};
      const TVector3D Scale = {Mix(U, T, A.Scale.X, B.Scale.X), Mix(U, T, A.Scale.Y, B.Scale.Y),
                               Mix(U, T, A.Scale.Z, B.Scale.Z)};
      const TVector3D Rotation = {Mix(U, T, A.Rotation.X, B.Rotation.X),
                                  Mix(U, T, A.Rotation.Y, B.Rotation.Y),
                                  Mix(U, T, A.Rotation.Z, B.Rotation.Z)};
      To.Position = Position;
      To.Center = Center;
      To.Scale = Scale;
      To.RotX = Rotation.X;
      To.RotY = Rotation.Y;
      To.RotZ = Rotation.Z;
    }
    benchmark::ClobberMemory();
  }
  ReportCounters(State, N, kestrel::test::NewCalls() - Before);
}

// The minimal loop with the interpolation in long double, the precision Step's rule asks for
// (a 64-bit significand on x86-64), each result stored as soon as it is had.
void BM_BaselineWide(benchmark::State& State) {
  const int64_t N = State.range(0);
  Scene S = MakeScene(N);
  const long long Before = kestrel::test::NewCalls();
  for (auto _ : State) {
    for (int64_t I = 0; I < N; ++I) {
      const auto& P = static_cast<const TPath&>(*S.Movers[static_cast<std::size_t>(I)]);
      TShape& To = S.Targets[static_cast<std::size_t>(I)];
      const auto* Points = reinterpret_cast<const TMarker*>(P.Markers->Data.get());
      const TMarker& A = Points[P.Current];
      const TMarker& B = Points[P.Next];
      const long double T = P.Elapsed / A.Time;
      const long double U = 1 - T;
      const auto Mix = [U, T](float& R, float X, float Y) {
        R = static_cast<float>(U * X + T * Y);
      };
      Mix(To.Position.X, A.Position.X, B.Position.X);
      Mix(To.Position.Y, A.Position.Y, B.Position.Y);
      Mix(To.Position.Z, A.Position.Z, B.Position.Z);
      Mix(To.Center.X, A.Center.X, B.Center.X);
      Mix(To.Center.Y, A.Center.Y, B.Center.Y);
      Mix(To.Center.Z, A.Center.Z, B.Center.Z);
      Mix(To.Scale.X, A.Scale.X, B.Scale.X);
      Mix(To.Scale.Y, A.Scale.Y, B.Scale.Y);
      Mix(To.Scale.Z, A.Scale.Z, B.Scale.Z);
      Mix(To.RotX, A.Rotation.X, B.Rotation.X);
      Mix(To.RotY, A.Rotation.Y, B.Rotation.Y);
      Mix(To.RotZ, A.Rotation.Z, B.Rotation.Z);
    }
    benchmark::ClobberMemory();
  }
  ReportCounters(State, N, kestrel::test::NewCalls() - Before);
}

BENCHMARK(BM_Step)->Arg(1)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_StepReadingTheMode)->Arg(1)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_Baseline)->Arg(1)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_BaselineWide)->Arg(1)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
