// SPDX-License-Identifier: Apache-2.0
// Threads that each load, save, copy and walk streams of their own, all at once: every thread
// reads and writes what one thread alone does, and hears only its own reports. Run under
// ThreadSanitizer too (scripts/dev.sh), which tells of any state the threads share unguarded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryStream.h"
#include "Scene3D.h"
#include "Stored.h"
#include "WalkLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What each thread's error box heard.
thread_local std::vector<std::string> Heard;

const bool Registered = [] {
  RegisterCoreClasses();
  RegisterSceneClasses();
  LogErrorsToFile = false;
  ShowErrorBox = true;
  kestrel::SetErrorBox([](const std::string& M) { Heard.push_back(M); });
  return true;
}();

// A scene of Shapes shapes, each a few facets on its own vertices, named after Seed.
std::unique_ptr<TScene> MakeScene(int Seed, int Shapes) {
  auto Objects = std::make_unique<TContainer>();
  Objects->SetCount(Shapes);
  for (int I = 0; I < Shapes; ++I) {
    auto S = std::make_unique<TShape>();
    S->Name = "shape " + std::to_string(Seed) + "." + std::to_string(I);
    S->Vertices = std::make_unique<TVectorArray>();
    S->Facets = std::make_unique<TContainer>();
    S->Facets->SetCount(1 + (Seed + I) % 5);
    for (int32_t K = 0; K < S->Facets->Count; ++K) {
      const TVector3D V{static_cast<float>(Seed), static_cast<float>(I), static_cast<float>(K)};
      S->Vertices->Add(&V);
      auto Facet = std::make_unique<TFacet>();
      Facet->Indices = std::make_unique<TIntArray>();
      Facet->Indices->Add(&K);
      S->Facets->Items[static_cast<std::size_t>(K)] = std::move(Facet);
    }
    Objects->Items[static_cast<std::size_t>(I)] = std::move(S);
  }
  auto Scene = std::make_unique<TScene>();
  Scene->First = std::move(Objects);
  Scene->Second = std::make_unique<TCamera>();
  return Scene;
}

// What one thread does with one scene's bytes, and what it got.
struct Outcome {
  Bytes Resaved;                              // the loaded scene saved again
  Bytes Copied;                               // its copy saved
  std::vector<std::string> Walked, Observed;  // the walk's events, the observed load's
  std::vector<std::string> DamagedReports;    // the box's reports for the bytes cut short
  std::vector<std::string> WalkedProblems;    // the walk's problems for those bytes
};

Outcome ReadAndWrite(const Bytes& Stored) {
  Outcome O;
  Heard.clear();
  {
    kestrel::MemoryReader In(Stored);
    TStoreFile F{In.File()};
    const std::unique_ptr<TStoredObj> Loaded = ReadObject(F);
    O.Resaved = kestrel::SavedBytes(Loaded.get());
    O.Copied = kestrel::SavedBytes(CloneObject(Loaded.get()).get());
  }
  {
    kestrel::MemoryReader In(Stored);
    TStoreFile F{In.File()};
    kestrel::fuzz::EventLog Log;
    kestrel::WalkObject(F, Log);
    O.Walked = Log.Lines;
  }
  {
    kestrel::MemoryReader In(Stored);
    TStoreFile F{In.File()};
    kestrel::fuzz::EventLog Log;
    (void)kestrel::ReadObjectObserved(F, Log);
    O.Observed = Log.Lines;
  }
  const Bytes Cut(Stored.begin(), Stored.begin() + static_cast<std::ptrdiff_t>(Stored.size() / 2));
  {
    kestrel::MemoryReader In(Cut);
    TStoreFile F{In.File()};
    (void)ReadObject(F);
    O.DamagedReports = Heard;
  }
  {
    kestrel::MemoryReader In(Cut);
    TStoreFile F{In.File()};
    kestrel::fuzz::EventLog Log;
    kestrel::WalkObject(F, Log);
    O.WalkedProblems = Log.Reports;
  }
  Heard.clear();
  return O;
}

void ExpectSame(const Outcome& Got, const Outcome& Want) {
  EXPECT_EQ(Got.Resaved, Want.Resaved);
  EXPECT_EQ(Got.Copied, Want.Copied);
  EXPECT_EQ(Got.Walked, Want.Walked);
  EXPECT_EQ(Got.Observed, Want.Observed);
  EXPECT_EQ(Got.DamagedReports, Want.DamagedReports) << "a thread hears its own reports only";
  EXPECT_EQ(Got.WalkedProblems, Want.WalkedProblems);
}

TEST(Threads, EachThreadReadsAndWritesItsOwnStreamsAsOneThreadAloneDoes) {
  ASSERT_TRUE(Registered);
  constexpr int kThreads = 8, kRounds = 6, kShapes = 60;
  // Each thread's scene and what one thread alone makes of it, worked out first.
  std::vector<Bytes> Stored;
  std::vector<Outcome> Alone;
  for (int T = 0; T < kThreads; ++T) {
    Stored.push_back(kestrel::SavedBytes(MakeScene(T, kShapes).get()));
    Alone.push_back(ReadAndWrite(Stored.back()));
    ASSERT_EQ(Alone.back().Resaved, Stored.back());
    ASSERT_FALSE(Alone.back().DamagedReports.empty());
    ASSERT_EQ(Alone.back().WalkedProblems, Alone.back().DamagedReports);
  }
  std::vector<std::vector<Outcome>> Together(kThreads);
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T) {
    Threads.emplace_back([&, T] {
      for (int R = 0; R < kRounds; ++R) {
        // Every thread also saves a scene of its own while the others read.
        const Bytes Made = kestrel::SavedBytes(MakeScene(T, kShapes).get());
        if (Made != Stored[static_cast<std::size_t>(T)]) return;
        Together[static_cast<std::size_t>(T)].push_back(ReadAndWrite(Made));
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  for (int T = 0; T < kThreads; ++T) {
    SCOPED_TRACE("thread " + std::to_string(T));
    ASSERT_EQ(Together[static_cast<std::size_t>(T)].size(), static_cast<std::size_t>(kRounds))
        << "a save on the thread differed from the one made alone";
    for (const Outcome& O : Together[static_cast<std::size_t>(T)])
      ExpectSame(O, Alone[static_cast<std::size_t>(T)]);
  }
}

}  // namespace
