// SPDX-License-Identifier: Apache-2.0
// 100,000 small objects of three classes registered by name, each a few floats and a small
// integer array, saved and loaded by the core beside cereal (binary archive, polymorphic types
// registered by name) and Boost.Serialization (binary archive, exported by name), on the same
// graph in the same run. Every library writes to and reads from a temporary file; a load makes
// the whole graph and tears it down again. Compare the medians of the three at each step.
//
// In the core the classes are arrays of int32 with their floats after the items (as TIntArray
// is an array); in the peers a base class with the floats and a std::vector<int32_t>, owned
// through std::unique_ptr. Counters: heap_per_object is the heap in use after a load, less
// before it, per object (malloc's own bookkeeping included, and the core pools' slabs).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/array.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/unique_ptr.hpp>
#include <boost/serialization/vector.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/vector.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Core.h"
#include "Pool.h"
#include "Stored.h"

namespace {

constexpr int32_t kObjects = 100000;

// The values of object I: its floats and how many integers it holds.
float Value(int32_t I, int K) { return static_cast<float>(I) * 0.25f + static_cast<float>(K); }
int32_t IntsOf(int32_t I) { return 2 + I % 3; }

// --- the core's classes ----------------------------------------------------------------------

template <int N>
class TBenchShape : public TArray {
 public:
  TBenchShape() : TArray(4) {}
  void Load(TStoreFile& F) override {
    TArray::Load(F);
    kestrel::LoadParts(F, *this, Form());
  }
  void Save(TStoreFile& F) const override {
    TArray::Save(F);
    kestrel::SaveParts(F, *this, Form());
  }
  const char* ClassName() const override { return Name(); }

  static const char* Name();
  static const kestrel::StoredForm& Form() {
    static const kestrel::StoredForm F(Name(), &kestrel::ArrayForm(),
                                       {kestrel::BlockPart<&TBenchShape::Floats>("block", {"F"})});
    return F;
  }
  static TStoredRec& Rec() {
    static TStoredRec R{Name(), &kestrel::MakeStored<TBenchShape>, nullptr};
    return R;
  }

  std::array<float, N> Floats{};
};
template <>
const char* TBenchShape<3>::Name() {
  return "TBenchPoint";
}
template <>
const char* TBenchShape<4>::Name() {
  return "TBenchEdge";
}
template <>
const char* TBenchShape<6>::Name() {
  return "TBenchPatch";
}

template <int N>
std::unique_ptr<TStoredObj> MakeCore(int32_t I) {
  auto S = std::make_unique<TBenchShape<N>>();
  for (int K = 0; K < N; ++K) S->Floats[static_cast<std::size_t>(K)] = Value(I, K);
  for (int32_t K = 0; K < IntsOf(I); ++K) {
    const int32_t V = I + K;
    S->Add(&V);
  }
  return S;
}

const bool Registered = [] {
  RegisterCoreClasses();
  RegisterStoredClass(TBenchShape<3>::Rec());
  RegisterStoredClass(TBenchShape<4>::Rec());
  RegisterStoredClass(TBenchShape<6>::Rec());
  ShowErrorBox = false;
  LogErrorsToFile = false;
  return true;
}();

std::unique_ptr<TContainer> CoreGraph() {
  auto C = std::make_unique<TContainer>();
  C->SetCount(kObjects);
  for (int32_t I = 0; I < kObjects; ++I) {
    auto& Slot = C->Items[static_cast<std::size_t>(I)];
    Slot = I % 3 == 0 ? MakeCore<3>(I) : I % 3 == 1 ? MakeCore<4>(I) : MakeCore<6>(I);
  }
  return C;
}

// --- the peers' classes ----------------------------------------------------------------------

struct PeerBase {
  virtual ~PeerBase() = default;
  std::vector<int32_t> Ints;
  template <class A>
  void serialize(A& Ar, const std::uint32_t) {
    Ar& Ints;
  }
};

template <int N>
struct PeerShape : PeerBase {
  std::array<float, N> Floats{};
  template <class A>
  void serialize(A& Ar, const std::uint32_t) {
    if constexpr (std::is_base_of_v<boost::archive::detail::basic_iarchive, A> ||
                  std::is_base_of_v<boost::archive::detail::basic_oarchive, A>) {
      Ar& boost::serialization::base_object<PeerBase>(*this);
      Ar& Floats;
    } else {
      Ar(cereal::base_class<PeerBase>(this), Floats);
    }
  }
};
using PeerPoint = PeerShape<3>;
using PeerEdge = PeerShape<4>;
using PeerPatch = PeerShape<6>;

template <int N>
std::unique_ptr<PeerBase> MakePeer(int32_t I) {
  auto S = std::make_unique<PeerShape<N>>();
  for (int K = 0; K < N; ++K) S->Floats[static_cast<std::size_t>(K)] = Value(I, K);
  for (int32_t K = 0; K < IntsOf(I); ++K) S->Ints.push_back(I + K);
  return S;
}

using PeerGraph = std::vector<std::unique_ptr<PeerBase>>;

PeerGraph MakePeerGraph() {
  PeerGraph G;
  G.reserve(kObjects);
  for (int32_t I = 0; I < kObjects; ++I)
    G.push_back(I % 3 == 0 ? MakePeer<3>(I) : I % 3 == 1 ? MakePeer<4>(I) : MakePeer<6>(I));
  return G;
}

}  // namespace

CEREAL_REGISTER_TYPE_WITH_NAME(PeerPoint, "TBenchPoint")
CEREAL_REGISTER_TYPE_WITH_NAME(PeerEdge, "TBenchEdge")
CEREAL_REGISTER_TYPE_WITH_NAME(PeerPatch, "TBenchPatch")
BOOST_CLASS_EXPORT_GUID(PeerPoint, "TBenchPoint")
BOOST_CLASS_EXPORT_GUID(PeerEdge, "TBenchEdge")
BOOST_CLASS_EXPORT_GUID(PeerPatch, "TBenchPatch")

namespace {

// A temporary file of its own, removed at the end.
struct TempPath {
  std::filesystem::path Path;
  explicit TempPath(const char* Tag)
      : Path(std::filesystem::temp_directory_path() /
             ("kestrel-bench-" + std::string(Tag) + "-" + std::to_string(::getpid()))) {}
  ~TempPath() { std::filesystem::remove(Path); }
};

// malloc's heap in use, and the core's slabs (its pools map their memory apart from malloc).
size_t HeapInUse() { return mallinfo2().uordblks + kestrel::PoolUsage().SlabBytes; }

void Report(benchmark::State& State, size_t Heap) {
  State.counters["objects/s"] =
      benchmark::Counter(kObjects, benchmark::Counter::kIsIterationInvariantRate);
  if (Heap) State.counters["heap_per_object"] = static_cast<double>(Heap) / kObjects;
}

// The core: FILE streams, as a host gives them.
void BM_CoreSave(benchmark::State& State) {
  const auto Graph = CoreGraph();
  TempPath T("core-save");
  std::FILE* F = std::fopen(T.Path.c_str(), "w+b");
  TStoreFile S{F};
  for (auto _ : State) {
    std::rewind(F);
    WriteObject(S, Graph.get());
    std::fflush(F);
  }
  std::fclose(F);
  Report(State, 0);
}

void BM_CoreLoad(benchmark::State& State) {
  TempPath T("core-load");
  std::FILE* F = std::fopen(T.Path.c_str(), "w+b");
  TStoreFile S{F};
  WriteObject(S, CoreGraph().get());
  std::fflush(F);
  size_t Heap = 0;
  for (auto _ : State) {
    std::rewind(F);
    const size_t Before = HeapInUse();
    std::unique_ptr<TStoredObj> Back = ReadObject(S);
    Heap = HeapInUse() - Before;
    if (!Back || static_cast<TContainer&>(*Back).Count != kObjects) State.SkipWithError("load");
    kestrel::Dispose(std::move(Back));
  }
  std::fclose(F);
  Report(State, Heap);
}

template <class OArchive>
void PeerSave(benchmark::State& State, const char* Tag) {
  const PeerGraph Graph = MakePeerGraph();
  TempPath T(Tag);
  std::ofstream Out(T.Path, std::ios::binary);
  for (auto _ : State) {
    Out.seekp(0);
    {
      OArchive Ar(Out);
      if constexpr (std::is_same_v<OArchive, cereal::BinaryOutputArchive>) {
        Ar(Graph);
      } else {
        Ar << Graph;
      }
    }
    Out.flush();
  }
  Report(State, 0);
}

template <class OArchive, class IArchive>
void PeerLoad(benchmark::State& State, const char* Tag) {
  TempPath T(Tag);
  {
    std::ofstream Out(T.Path, std::ios::binary);
    OArchive Ar(Out);
    const PeerGraph Graph = MakePeerGraph();
    if constexpr (std::is_same_v<OArchive, cereal::BinaryOutputArchive>) {
      Ar(Graph);
    } else {
      Ar << Graph;
    }
  }
  std::ifstream In(T.Path, std::ios::binary);
  size_t Heap = 0;
  for (auto _ : State) {
    In.clear();
    In.seekg(0);
    const size_t Before = HeapInUse();
    {
      PeerGraph Back;
      {
        IArchive Ar(In);
        if constexpr (std::is_same_v<IArchive, cereal::BinaryInputArchive>) {
          Ar(Back);
        } else {
          Ar >> Back;
        }
      }
      Heap = HeapInUse() - Before;
      if (Back.size() != kObjects) State.SkipWithError("load");
    }
  }
  Report(State, Heap);
}

void BM_CerealSave(benchmark::State& S) { PeerSave<cereal::BinaryOutputArchive>(S, "cereal-save"); }
void BM_CerealLoad(benchmark::State& S) {
  PeerLoad<cereal::BinaryOutputArchive, cereal::BinaryInputArchive>(S, "cereal-load");
}
void BM_BoostSave(benchmark::State& S) {
  PeerSave<boost::archive::binary_oarchive>(S, "boost-save");
}
void BM_BoostLoad(benchmark::State& S) {
  PeerLoad<boost::archive::binary_oarchive, boost::archive::binary_iarchive>(S, "boost-load");
}

BENCHMARK(BM_CoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CerealSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CerealLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
