// SPDX-License-Identifier: Apache-2.0
// Every seed of the fuzz corpus cut at every byte, with every single bit flipped, and with
// every length and count field set to the values that break naive readers.
#include <climits>

#include "AllocHooks.h"
#include "Seeds.h"

using namespace kestrel::test;

namespace {

const bool Registered = UseHostRegistry();

class SweepTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Registered);
    CountReports();
    // A first load and teardown makes what the library makes only once, before any count.
    LoadBytes(SeedNamed("scene").Data).reset();
  }
  void TearDown() override { kestrel::SetErrorBox(nullptr); }

  struct Loaded {
    std::unique_ptr<TStoredObj> Obj;
    long long Held;  // blocks the load left alive
  };
  // Loads B, watching the heap; the reports are in Counted(). Fails the test when a single
  // block is larger than the input can back (see fuzz/LoadBound.h: at most 4 bytes of block
  // per byte of input, and the fixed-size objects).
  Loaded Load(const Bytes& B, const std::string& What) {
    Counted() = {};
    StartWatch();
    auto Obj = LoadBytes(B);
    const AllocCount During = StopWatch();
    EXPECT_LE(During.Largest, 4 * B.size() + 1024) << What;
    return {std::move(Obj), During.Live};
  }
  // Destroys what a load gave: every block it made must go with it.
  void ExpectReleased(Loaded L, const std::string& What) {
    StartWatch();
    L.Obj.reset();
    EXPECT_EQ(L.Held + StopWatch().Live, 0) << What << ": a block outlived its object";
  }
};

// The first byte at or before L at which a reader of the seed can stop: a file that ends
// inside a part the reader takes as a whole (a frame's class name, an array header or item)
// loses all of that part.
std::size_t LastWhole(const Seed& S, std::size_t L) {
  std::size_t Cut = L;
  for (const Field& F : S.Fields)
    if (F.At < L && L < F.End) Cut = std::min(Cut, F.At);
  return Cut;
}

TEST_P(SweepTest, EveryTruncationReportsAndKeepsWhatCame) {
  const Seed& S = SeedNamed(GetParam());
  const Bytes& Whole = S.Data;
  for (std::size_t L = 0; L <= Whole.size(); ++L) {
    const std::string What = S.Name + " cut to " + std::to_string(L) + " bytes";
    const Bytes Part(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(L));
    Loaded Got = Load(Part, What);
    const Bytes Again = kestrel::fuzz::Saved(Got.Obj.get());
    if (L == Whole.size()) {
      EXPECT_EQ(Counted().All, 0) << What;
      EXPECT_EQ(Again, Whole) << What;
    } else {
      EXPECT_GE(Counted().ReadErrors, 1) << What << ": the read error is reported";
      // Filled as far as the data went: saved again, the object gives the bytes that came,
      // but for the lengths and counts of what the cut shortened.
      const std::size_t Kept = LastWhole(S, L);
      ASSERT_GE(Again.size(), Kept) << What;
      std::vector<bool> Length(Whole.size());
      for (const Field& F : S.Fields)
        if (F.IsLength())
          for (std::size_t I = F.At; I < F.At + 4; ++I) Length[I] = true;
      for (std::size_t I = 0; I < Kept; ++I)
        if (!Length[I]) {
          ASSERT_EQ(Again[I], Whole[I]) << What << ", byte " << I;
        }
    }
    ExpectReleased(std::move(Got), What);
  }
}

TEST_P(SweepTest, EverySingleBitFlipLoadsSoundly) {
  const Seed& S = SeedNamed(GetParam());
  ASSERT_LE(S.Data.size(), 16u << 10);
  Bytes B = S.Data;
  for (std::size_t I = 0; I < B.size(); ++I) {
    for (int Bit = 0; Bit < 8; ++Bit) {
      const std::string What = S.Name + " with bit " + std::to_string(Bit) + " of byte " +
                               std::to_string(I) + " flipped";
      B[I] ^= static_cast<uint8_t>(1u << Bit);
      Loaded Got = Load(B, What);
      ASSERT_EQ(Unsound(Got.Obj.get(), B.size()), "") << What;
      ExpectReleased(std::move(Got), What);
      B[I] = S.Data[I];
    }
  }
}

TEST_P(SweepTest, EveryLengthFieldSetToHostileValuesLoadsSoundly) {
  const Seed& S = SeedNamed(GetParam());
  const int32_t Values[] = {0, -1, INT32_MIN, INT32_MAX, 0x7FFFFFF0};
  Bytes B = S.Data;
  for (const Field& F : S.Fields) {
    if (!F.IsLength()) continue;
    for (const int32_t V : Values) {
      const std::string What =
          S.Name + ": " + F.Kind + " at " + std::to_string(F.At) + " set to " + std::to_string(V);
      std::memcpy(B.data() + F.At, &V, 4);
      Loaded Got = Load(B, What);
      ASSERT_EQ(Unsound(Got.Obj.get(), B.size()), "") << What;
      ExpectReleased(std::move(Got), What);
    }
    std::memcpy(B.data() + F.At, S.Data.data() + F.At, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SweepTest, testing::ValuesIn(SeedNames()), TestName);

}  // namespace
