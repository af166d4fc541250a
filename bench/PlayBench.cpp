// SPDX-License-Identifier: Apache-2.0
// A frame of the host's play command beside a bare loop, on scenes of path movers. Each
// iteration is one frame: every object is stepped, then its row is formatted and the frame is
// written to /dev/null in one write. The bare loop steps the same objects and formats the same
// CSV rows with std::to_chars into one reused buffer, its names converted beforehand, with no
// checks. Compare the medians of each format with the bare loop at the same number of movers.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "FrmPath.h"
#include "host/play/Play.h"

using namespace kestrel;

namespace {

// N shapes named "Объект k", each on a two-point path of its own, starting at different places.
struct Scene {
  TContainer Objects;
  std::vector<TMoved> Moved;

  explicit Scene(int64_t N) {
    Objects.SetCount(static_cast<int32_t>(N));
    const std::string Name = Utf8ToCp1251("Объект ");
    for (int64_t I = 0; I < N; ++I) {
      auto Shape = std::make_unique<TShape>();
      Shape->Name = Name + std::to_string(I);
      Shape->Mover = BenchPath(I);
      Objects.Items[static_cast<std::size_t>(I)] = std::move(Shape);
    }
    Moved = MovedObjects(Objects);
  }
};

const Scene& SceneOf(int64_t N) {
  static Scene Small(20000), Large(100000);
  return N == 20000 ? Small : Large;
}

void Report(benchmark::State& State, int64_t N) {
  State.SetItemsProcessed(State.iterations() * N);
  State.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * static_cast<double>(N),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: the format (0 text, 1 csv, 2 json), the number of movers.
void BM_PlayFrame(benchmark::State& State) {
  const auto Format = static_cast<PlayFormat>(State.range(0));
  const int64_t N = State.range(1);
  const Scene& S = SceneOf(N);
  std::ofstream Null("/dev/null", std::ios::binary);
  TPlayWriter Writer(S.Moved, Format, Null);
  Writer.Begin(kBenchDt);
  int64_t K = 0;
  for (auto _ : State) {
    StepRound(S.Moved, kBenchDt);
    Writer.Frame(++K);
  }
  Writer.End();
  Report(State, N);
}

void BM_BareCsvFrame(benchmark::State& State) {
  const int64_t N = State.range(0);
  const Scene& S = SceneOf(N);
  std::ofstream Null("/dev/null", std::ios::binary);
  std::vector<std::string> Names;
  for (const TMoved& M : S.Moved) Names.push_back(Cp1251ToUtf8(M.Object->Name));
  std::vector<char> Buffer(static_cast<std::size_t>(N) * 512);
  int64_t K = 0;
  for (auto _ : State) {
    ++K;
    for (const TMoved& M : S.Moved) {
      M.Mover->Target = M.Object;
      M.Mover->Step(kBenchDt);
    }
    char* P = Buffer.data();
    for (std::size_t I = 0; I < S.Moved.size(); ++I) {
      const auto& O = static_cast<const TShape&>(*S.Moved[I].Object);
      P = std::to_chars(P, P + 24, K).ptr;
      *P++ = ',';
      P = std::to_chars(P, P + 24, S.Moved[I].Index).ptr;
      *P++ = ',';
      std::memcpy(P, Names[I].data(), Names[I].size());
      P += Names[I].size();
      const auto F = [&P](float V) {
        *P++ = ',';
        P = std::to_chars(P, P + 24, V).ptr;
      };
      F(O.Position.X), F(O.Position.Y), F(O.Position.Z);
      F(O.Center.X), F(O.Center.Y), F(O.Center.Z);
      F(O.Scale.X), F(O.Scale.Y), F(O.Scale.Z);
      F(O.RotX), F(O.RotY), F(O.RotZ);
      *P++ = '\n';
    }
    Null.write(Buffer.data(), P - Buffer.data());
  }
  Report(State, N);
}

BENCHMARK(BM_PlayFrame)
    ->ArgNames({"format", "movers"})
    ->ArgsProduct({{0, 1, 2}, {20000, 100000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCsvFrame)
    ->ArgName("movers")
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
