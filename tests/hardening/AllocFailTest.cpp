// SPDX-License-Identifier: Apache-2.0
// Memory that runs out at every allocation of a load and of a copy in turn: the N-th fails,
// for N = 1, 2, ... until the load and the copy of a seed complete without a failure.
#include "AllocHooks.h"
#include "Seeds.h"
#include "StreamFixture.h"

using namespace kestrel::test;

namespace {

const bool Registered = UseHostRegistry();

class AllocFailTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Registered);
    CountReports();
    LoadBytes(SeedNamed("scene").Data).reset();  // what is made only once, before any count
  }
  void TearDown() override { kestrel::SetErrorBox(nullptr); }
};

TEST_P(AllocFailTest, EveryAllocationOfALoadAndACopyMayFail) {
  const Seed& S = SeedNamed(GetParam());
  const Bytes Whole = kestrel::fuzz::Saved(LoadBytes(S.Data).get());
  long long N = 1;
  for (;; ++N) {
    const std::string What = S.Name + " with allocation " + std::to_string(N) + " failing";
    Counted() = {};
    auto File = kestrel::fuzz::MemoryFile(S.Data.data(), S.Data.size());
    TStoreFile F{File.get()};
    std::unique_ptr<TStoredObj> Obj, Copy;
    StartWatch(N);
    // The library throws nothing of its own: a bad_alloc escaping here is a failure, and one
    // escaping a noexcept function ends the program.
    EXPECT_NO_THROW({
      Obj = ReadObject(F);
      Copy = CloneObject(Obj.get());
    }) << What;
    const AllocCount During = StopWatch();
    const bool Failed = During.Calls >= N;
    const Bytes Loaded = kestrel::fuzz::Saved(Obj.get());
    const Bytes Copied = kestrel::fuzz::Saved(Copy.get());
    // A failure may cost part of the object, never its soundness.
    if (Failed) {
      EXPECT_EQ(Unsound(Obj.get(), S.Data.size()), "") << What;
    }
    StartWatch();
    Obj.reset();
    Copy.reset();
    EXPECT_EQ(During.Live + StopWatch().Live, 0) << What << ": a block outlived its object";
    if (!Failed) {
      EXPECT_EQ(Loaded, Whole) << What;
      EXPECT_EQ(Copied, Whole) << What;
      EXPECT_EQ(Counted().All, 0) << What;
      break;
    }
  }
  RecordProperty("allocations", std::to_string(N - 1));  // of the load and the copy
  if (S.Data != Bytes(4, 0)) {
    EXPECT_GT(N, 1) << S.Name << ": the load allocates, so some allocation must have failed";
  }
}

// The seeds' names fit in a string's own storage; a longer one needs memory of its own.
TEST(AllocFail, AStringWhoseMemoryCannotBeHadIsReadPastAndReported) {
  CountReports();
  const std::string Long(100, 'n');
  const Bytes Stream = Cat({Le32(100), Text(Long), Le32(7)});
  auto File = kestrel::fuzz::MemoryFile(Stream.data(), Stream.size());
  TStoreFile F{File.get()};
  std::string S = "old";
  StartWatch(1);
  EXPECT_NO_THROW(ReadString(F, S));
  const AllocCount A = StopWatch();
  EXPECT_GE(A.Calls, 1);
  EXPECT_EQ(Counted().ReadErrors, 1);
  EXPECT_EQ(std::ftell(File.get()), 104)
      << "the characters are read past: the stream stays in step";
  int32_t Next = 0;
  ReadBlock(F, &Next, 4);
  EXPECT_EQ(Next, 7);
  kestrel::SetErrorBox(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, AllocFailTest, testing::ValuesIn(SeedNames()), TestName);

}  // namespace
