// SPDX-License-Identifier: Apache-2.0
// Every length, count and bound a stream or a caller can give, on both sides of its limit.

#include <climits>
#include <functional>

#include "AllocHooks.h"
#include "Seeds.h"
#include "StreamFixture.h"

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

const bool Registered = UseHostRegistry();

// What one probe saw: Got is told per probe; Consumed the stream position afterwards (0 for
// probes without a stream); the reports in order.
struct Outcome {
  int64_t Got;
  long Consumed;
  std::vector<std::string> Reports;
  bool operator==(const Outcome&) const = default;
};

class BoundsTest : public StreamTest {
 protected:
  Outcome Run(const Bytes& Stream, const std::function<int64_t()>& Read) {
    Feed(Stream);
    Reports().clear();
    const int64_t Got = Read();
    return {Got, Position(), Reports()};
  }
  Outcome RunWithoutStream(const std::function<int64_t()>& Call) {
    Reports().clear();
    const int64_t Got = Call();
    return {Got, 0, Reports()};
  }
};

// Bytes that follow a length field, so that each limit below is "what the file holds".
constexpr int32_t kChars = 16;              // a string's characters
constexpr int32_t kInts = 4;                // 4-byte items of an array
constexpr int32_t kNullSlots = 3;           // null frames of a container
constexpr int32_t kBlockBound = INT32_MAX;  // an array block of 2147483647 bytes or more is refused
constexpr int32_t kItemBytes = (1 << 20) + 1;  // the bytes behind an array header
constexpr int32_t kMaxSlots = TContainer::kMaxContainerCapacity;
constexpr int kDepth = kestrel::kMaxObjectDepth;
constexpr long kLevel = 18;  // one nested container: name (4 + 10) and Count (4)

TEST_F(BoundsTest, EveryLengthAndCountOnBothSidesOfItsLimit) {
  ASSERT_TRUE(Registered);
  const std::string Bad = msg::ReadError.Str();
  const auto BadSize = [](int64_t V) { return msg::BadItemSize.Str() + std::to_string(V); };
  const std::vector<std::string> None, ReadError{Bad};

  // string length: Got = characters read, from Le32(V) and 16 characters.
  const auto String = [&](int64_t V) {
    return Run(Cat({Le32(static_cast<int32_t>(V)), Bytes(kChars, 'x')}), [&] {
      std::string S = "old";
      ReadString(F, S);
      return static_cast<int64_t>(S.size());
    });
  };
  // array Count: Got = Count after Load, of Le32(V), item size 4, and 4 items.
  const auto Count = [&](int64_t V) {
    return Run(Cat({Le32(static_cast<int32_t>(V)), Le32(4), Bytes(kInts * 4, 1)}), [&] {
      TArray A(4);
      A.Load(F);
      return int64_t{A.Count};
    });
  };
  // array ItemSize: Got = bytes of items taken, of Count 1, item size V, and 1 MiB + 1 bytes.
  const auto ItemSize = [&](int64_t V) {
    return Run(Cat({Le32(1), Le32(static_cast<int32_t>(V)), Bytes(kItemBytes, 2)}), [&] {
      TArray A(7);
      A.Load(F);
      return int64_t{A.Count} * A.ItemSize;
    });
  };
  // array block Count x ItemSize through Load: Got = Count after Load of a claim of V bytes
  // (item size 1, or 2 for a claim beyond int32) followed by 16 bytes.
  const auto BlockLoad = [&](int64_t V) {
    const bool Wide = V > INT32_MAX;
    const auto N = static_cast<int32_t>(Wide ? V / 2 : V);
    return Run(Cat({Le32(N), Le32(Wide ? 2 : 1), Bytes(kChars, 3)}), [&] {
      TArray A(1);
      A.Load(F);
      return int64_t{A.Count};
    });
  };
  // array block through SetCapacity: Got = the largest block asked of the allocator, which
  // refuses everything above 1 MiB, so that no test really allocates 2 GiB.
  const auto BlockCapacity = [&](int64_t V) {
    return RunWithoutStream([&] {
      const bool Wide = V > INT32_MAX;
      TArray A(Wide ? 2 : 1);
      StartWatch(0, 1 << 20);
      A.SetCapacity(static_cast<int32_t>(Wide ? V / 2 : V));
      const AllocCount C = StopWatch();
      EXPECT_EQ(A.Capacity, 0) << "a refused block leaves the capacity as it was";
      return static_cast<int64_t>(C.Largest);
    });
  };
  // container Count: Got = Count after Load, of Le32(V) and 3 null frames.
  const auto Slots = [&](int64_t V) {
    return Run(Cat({Le32(static_cast<int32_t>(V)), Bytes(kNullSlots * 4, 0)}), [&] {
      TContainer C;
      C.Load(F);
      EXPECT_LE(C.Count, C.Capacity);
      return int64_t{C.Count};
    });
  };
  // container capacity: Got = the largest block of slots asked of the allocator (refusing
  // everything above 1 MiB).
  const auto SlotCapacity = [&](int64_t V) {
    return RunWithoutStream([&] {
      TContainer C;
      StartWatch(0, 1 << 20);
      C.SetCapacity(static_cast<int32_t>(V));
      const AllocCount A = StopWatch();
      EXPECT_EQ(C.Capacity, 0);
      return static_cast<int64_t>(A.Largest);
    });
  };
  // nesting depth: Got = the depth read of V nested one-slot containers.
  const auto Depth = [&](int64_t V) {
    return Run(NestedContainers(static_cast<int>(V)),
               [&] { return int64_t{NestingDepth(ReadObject(F).get())}; });
  };

  struct Case {
    const char* Field;
    std::function<Outcome(int64_t)> Probe;
    int64_t Value;
    Outcome Expected;
  };
  const long Item = 8;  // the array header
  const std::vector<Case> Cases = {
      {"string length", String, kChars - 1, {kChars - 1, 4 + kChars - 1, None}},
      {"string length", String, kChars, {kChars, 4 + kChars, None}},
      {"string length", String, kChars + 1, {kChars, 4 + kChars, ReadError}},
      {"string length", String, -1, {0, 4, None}},
      {"string length", String, INT32_MIN, {0, 4, None}},
      {"string length", String, INT32_MAX, {kChars, 4 + kChars, ReadError}},

      {"array Count", Count, kInts - 1, {kInts - 1, Item + (kInts - 1) * 4, None}},
      {"array Count", Count, kInts, {kInts, Item + kInts * 4, None}},
      {"array Count", Count, kInts + 1, {kInts, Item + kInts * 4, ReadError}},
      {"array Count", Count, -1, {0, Item, None}},
      {"array Count", Count, INT32_MIN, {0, Item, None}},
      {"array Count", Count, INT32_MAX, {0, Item + kInts * 4, ReadError}},  // 8 GiB, read past

      {"item size, lower limit", ItemSize, 0, {0, Item, {BadSize(0)}}},
      {"item size, lower limit", ItemSize, 1, {1, Item + 1, None}},
      {"item size, lower limit", ItemSize, 2, {2, Item + 2, None}},
      // Any item size of at least 1 is read, up to the bytes the file holds.
      {"item size, the file's bytes",
       ItemSize,
       kItemBytes - 1,
       {kItemBytes - 1, Item + kItemBytes - 1, None}},
      {"item size, the file's bytes", ItemSize, kItemBytes, {kItemBytes, Item + kItemBytes, None}},
      {"item size, the file's bytes", ItemSize, kItemBytes + 1, {0, Item + kItemBytes, ReadError}},
      {"item size", ItemSize, -1, {0, Item, {BadSize(-1)}}},
      {"item size", ItemSize, INT32_MIN, {0, Item, {BadSize(INT32_MIN)}}},
      // A block of 2 GiB is refused, and its claim read past in a file of known size.
      {"item size", ItemSize, INT32_MAX, {0, Item + kItemBytes, ReadError}},

      {"2 GiB block, Load",
       BlockLoad,
       int64_t{kBlockBound} - 1,
       {kChars, Item + kChars, ReadError}},
      {"2 GiB block, Load", BlockLoad, kBlockBound, {0, Item + kChars, ReadError}},
      {"2 GiB block, Load", BlockLoad, int64_t{kBlockBound} + 1, {0, Item + kChars, ReadError}},
      {"2 GiB block, Load", BlockLoad, -1, {0, Item, None}},
      {"2 GiB block, Load", BlockLoad, INT32_MIN, {0, Item, None}},
      {"2 GiB block, Load", BlockLoad, INT32_MAX, {0, Item + kChars, ReadError}},

      {"2 GiB block, SetCapacity",
       BlockCapacity,
       int64_t{kBlockBound} - 1,
       {int64_t{kBlockBound} - 1, 0, None}},
      {"2 GiB block, SetCapacity", BlockCapacity, kBlockBound, {0, 0, None}},
      {"2 GiB block, SetCapacity", BlockCapacity, int64_t{kBlockBound} + 1, {0, 0, None}},
      {"2 GiB block, SetCapacity", BlockCapacity, -1, {0, 0, None}},
      {"2 GiB block, SetCapacity", BlockCapacity, INT32_MIN, {0, 0, None}},
      {"2 GiB block, SetCapacity", BlockCapacity, INT32_MAX, {0, 0, None}},

      {"container Count", Slots, kNullSlots - 1, {kNullSlots - 1, 4 + (kNullSlots - 1) * 4, None}},
      {"container Count", Slots, kNullSlots, {kNullSlots, 4 + kNullSlots * 4, None}},
      {"container Count", Slots, kNullSlots + 1, {kNullSlots, 4 + kNullSlots * 4, ReadError}},
      {"container Count", Slots, -1, {0, 4, None}},
      {"container Count", Slots, INT32_MIN, {0, 4, None}},
      {"container Count", Slots, INT32_MAX, {kNullSlots, 4 + kNullSlots * 4, ReadError}},

      {"container capacity bound",
       SlotCapacity,
       kMaxSlots - 1,
       {int64_t{kMaxSlots - 1} * 8, 0, None}},
      {"container capacity bound", SlotCapacity, kMaxSlots, {int64_t{kMaxSlots} * 8, 0, None}},
      {"container capacity bound", SlotCapacity, int64_t{kMaxSlots} + 1, {0, 0, None}},
      {"container capacity bound", SlotCapacity, -1, {0, 0, None}},
      {"container capacity bound", SlotCapacity, INT32_MIN, {0, 0, None}},
      {"container capacity bound", SlotCapacity, INT32_MAX, {0, 0, None}},

      // Depth is no stored number: it cannot be negative, and a million levels is tested by
      // itself (a program on a small stack).
      {"depth bound", Depth, kDepth - 1, {kDepth - 1, (kDepth - 1) * kLevel + 4, None}},
      {"depth bound", Depth, kDepth, {kDepth, kDepth * kLevel + 4, None}},
      // One deeper: the 65th frame is reported once and its branch read past as a whole.
      {"depth bound",
       Depth,
       kDepth + 1,
       {kDepth, (kDepth + 1) * kLevel + 4, {msg::TooDeep.Str() + "TContainer"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Field) + " = " + std::to_string(C.Value));
    const Outcome Got = C.Probe(C.Value);
    EXPECT_EQ(Got.Got, C.Expected.Got);
    EXPECT_EQ(Got.Consumed, C.Expected.Consumed);
    EXPECT_EQ(Got.Reports, C.Expected.Reports);
  }
}

// A count is only a claim: containers nested in one another, each claiming every slot the rest
// of the file could hold, get only the slots that come, not the claim of each level.
TEST_F(BoundsTest, NestedContainerCountsCostOnlyTheSlotsThatCome) {
  Bytes Stream;
  for (int I = 0; I < kDepth; ++I) Stream = Cat({Stream, Str("TContainer"), Le32(INT32_MAX)});
  Stream = Cat({Stream, Bytes(1 << 16, 0)});  // null frames: 16384 slots for the innermost
  Feed(Stream);
  StartWatch();
  auto Obj = ReadObject(F);
  const AllocCount A = StopWatch();
  EXPECT_EQ(NestingDepth(Obj.get()), kDepth);
  // The innermost slots double up to 8 bytes per 4-byte frame, twice that summed over the
  // doublings; every level reserving the rest of the file would ask depth x 2 x the file.
  EXPECT_LE(A.Total, 8 * Stream.size());
}

// SetCapacity makes a block of exactly the slots asked for: growing by the vector's own policy
// (twice the old block) and shrinking after would hold three blocks' worth for a moment.
TEST_F(BoundsTest, GrowingAContainerAsksForExactlyTheNewSlots) {
  TContainer C;
  C.SetCapacity(8);
  StartWatch();
  C.SetCapacity(9);
  const AllocCount A = StopWatch();
  EXPECT_EQ(C.Capacity, 9);
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(A.Largest, 9 * sizeof(void*));
}

// A pipe has no size to check a container's count against: the slots are reserved in steps
// as the frames arrive, not all at once for a damaged count.
TEST_F(BoundsTest, AContainerCountFromAStreamOfUnknownSizeCostsOnlyWhatArrives) {
  const Bytes Stream = Cat({Le32(kMaxSlots), Bytes(kNullSlots * 4, 0)});
  TContainer C;
  ASSERT_NO_FATAL_FAILURE(LoadThroughPipe(C, Stream));
  EXPECT_EQ(C.Count, kNullSlots + 1) << "three null slots, and the one whose read failed";
  EXPECT_LE(C.Capacity, 2 * C.Count) << "slots are made as the frames arrive";
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadError.Str(), msg::ReadError.Str()}));
}

}  // namespace
