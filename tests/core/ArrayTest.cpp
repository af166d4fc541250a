// SPDX-License-Identifier: Apache-2.0
// Stored arrays and containers: growth, index rules, stored forms and damaged counts.

#include <cstring>
#include <numeric>

#include "StreamFixture.h"

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

class ArrayTest : public StreamTest {};

// An array of item size 4 holding 0 .. N - 1, built by Add.
std::unique_ptr<TArray> Filled(int32_t N) {
  auto A = std::make_unique<TArray>(4);
  for (int32_t I = 0; I < N; ++I) A->Add(&I);
  return A;
}

std::vector<int32_t> Items(const TArray& A) {
  std::vector<int32_t> V(static_cast<std::size_t>(A.Count));
  for (int32_t I = 0; I < A.Count; ++I) A.GetItem(I, &V[static_cast<std::size_t>(I)]);
  return V;
}

TEST_F(ArrayTest, AddGrowsByEight) {
  struct Case {
    int32_t Adds, Capacity;
  };
  for (const Case C : {Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{17, 24}}) {
    auto Owned = Filled(C.Adds);
    TArray& A = *Owned;
    EXPECT_EQ(A.Count, C.Adds);
    EXPECT_EQ(A.Capacity, C.Capacity) << C.Adds << " adds";
  }
}

TEST_F(ArrayTest, IndexesOutsideTheArrayAreIgnoredSilently) {
  auto Owned = Filled(3);
  TArray& A = *Owned;
  int32_t Buffer = 77;
  const int32_t New = 5;
  for (int32_t Bad : {-1, 3, INT32_MIN, INT32_MAX}) {
    A.GetItem(Bad, &Buffer);
    A.SetItem(Bad, &New);
    A.Delete(Bad);
  }
  EXPECT_EQ(Buffer, 77);
  EXPECT_EQ(Items(A), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ArrayTest, DeleteMovesTheLaterItemsDownAndKeepsTheCapacity) {
  auto Owned = Filled(4);
  TArray& A = *Owned;
  A.Delete(1);
  EXPECT_EQ(Items(A), (std::vector<int32_t>{0, 2, 3}));
  A.Delete(2);  // the last: nothing moves
  EXPECT_EQ(Items(A), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(A.Capacity, 8);
}

TEST_F(ArrayTest, CapacityRequests) {
  auto Owned = Filled(3);
  TArray& A = *Owned;
  A.SetCapacity(2);  // below Count: ignored
  EXPECT_EQ(A.Capacity, 8);
  A.SetCapacity(3);  // shrinks to Count, items kept
  EXPECT_EQ(A.Capacity, 3);
  EXPECT_EQ(Items(A), (std::vector<int32_t>{0, 1, 2}));
  A.SetCapacity(INT32_MAX / 4 + 1);  // 2 GiB or more: ignored
  EXPECT_EQ(A.Capacity, 3);
  A.SetCount(-1);
  EXPECT_EQ(A.Count, 3);
  A.Clear();
  EXPECT_EQ(A.Capacity, 0);
  EXPECT_EQ(A.Data, nullptr);
}

TEST_F(ArrayTest, EmptyArrayStoresEightBytesAndLoadsWithoutABlock) {
  TArray A(12);
  A.Save(F);
  EXPECT_EQ(Written(), Cat({Le32(0), Le32(12)}));
  Rewind();
  TArray B(1);
  B.Load(F);
  EXPECT_EQ(B.ItemSize, 12);
  EXPECT_EQ(B.Capacity, 0);
  EXPECT_EQ(B.Data, nullptr);
}

TEST_F(ArrayTest, ItemSizeOfAHundredSurvivesTheRegistry) {
  TArray A(100);
  uint8_t Record[100];
  std::iota(Record, Record + 100, uint8_t{1});
  A.Add(Record);
  A.Add(Record);
  WriteObject(F, &A);
  Rewind();
  auto Back = ReadObject(F);  // the registry makes arrays of item size 1
  auto& B = static_cast<TArray&>(*Back);
  EXPECT_EQ(B.ItemSize, 100);
  EXPECT_EQ(B.Capacity, 2) << "Load sets the capacity to the stored count";
  EXPECT_EQ(std::memcmp(B.Data.get(), A.Data.get(), 200), 0);
  B.Add(Record);
  EXPECT_EQ(B.Capacity, 10);
}

TEST_F(ArrayTest, AssignIsADeepCopyOfAnotherItemSize) {
  auto Owned = Filled(3);
  TArray& A = *Owned;
  TArray B(1);
  const uint8_t X = 9;
  B.Add(&X);
  B.Assign(A);
  EXPECT_EQ(B.ItemSize, 4);
  EXPECT_EQ(B.Capacity, 3);
  EXPECT_EQ(Items(B), Items(A));
  const int32_t Changed = 42;
  B.SetItem(0, &Changed);
  EXPECT_EQ(Items(A)[0], 0) << "the copy must not share storage with the source";
}

// Damaged array payloads: what is read, and what is reported.
TEST_F(ArrayTest, DamagedCountsNeverReadPastTheBlock) {
  struct Case {
    const char* What;
    Bytes Stream;
    int32_t Count, ItemSize;
    std::vector<std::string> Reports;
    long EndsAt;
  };
  const std::string Bad = msg::ReadError.Str();
  constexpr int32_t kBig = 2 << 20;
  const std::vector<Case> Cases = {
      {"negative count", Cat({Le32(-5), Le32(4)}), 0, 4, {}, 8},
      {"INT_MIN count", Cat({Le32(INT32_MIN), Le32(4)}), 0, 4, {}, 8},
      {"count beyond the file", Cat({Le32(1000), Le32(4), Le32(1), Le32(2), {3}}), 2, 4, {Bad}, 17},
      // A block of 2 GiB is refused; its claim is read past, to the end of the file.
      {"INT_MAX count", Cat({Le32(INT32_MAX), Le32(1), Le32(9)}), 0, 1, {Bad}, 12},
      {"zero item size", Cat({Le32(3), Le32(0)}), 0, 1, {msg::BadItemSize.Str() + "0"}, 8},
      {"negative item size", Cat({Le32(3), Le32(-4)}), 0, 1, {msg::BadItemSize.Str() + "-4"}, 8},
      {"an item of 2 MiB", Cat({Le32(1), Le32(kBig), Bytes(kBig, 6)}), 1, kBig, {}, 8 + kBig},
      {"an item of 2 MiB the file holds in part",
       Cat({Le32(1), Le32(kBig), Bytes(kBig - 1, 6)}),
       0,
       kBig,
       {Bad},
       8 + kBig - 1},
      {"an item the file holds in part",
       Cat({Le32(2), Le32(3000), Bytes(4000, 1)}),
       1,
       3000,
       {Bad},
       4008},
      {"header cut short", Bytes{2, 0}, 0, 7, {Bad}, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Feed(C.Stream);
    Reports().clear();
    TArray A(7);
    A.Load(F);
    EXPECT_EQ(A.Count, C.Count);
    EXPECT_EQ(A.ItemSize, C.ItemSize);
    EXPECT_LE(A.Count, A.Capacity);
    EXPECT_EQ(Reports(), C.Reports);
    EXPECT_EQ(Position(), C.EndsAt);
  }
}

// Any item size of at least 1 reads back: an array of one 2 MiB item in a container is followed
// by the container's next slot, read in step.
TEST_F(ArrayTest, BigItemsReadBackWhole) {
  constexpr int32_t kBig = 2 << 20;
  TContainer C;
  C.SetCount(2);
  auto Big = std::make_unique<TArray>(kBig);
  std::vector<uint8_t> Item(kBig);
  std::iota(Item.begin(), Item.end(), uint8_t{3});
  Big->Add(Item.data());
  C.Items[0] = std::move(Big);
  auto Ints = std::make_unique<TArray>(4);
  const int32_t Value = 77;
  Ints->Add(&Value);
  C.Items[1] = std::move(Ints);
  WriteObject(F, &C);
  Rewind();
  auto Back = ReadObject(F);
  EXPECT_TRUE(Reports().empty());
  auto* Copy = dynamic_cast<TContainer*>(Back.get());
  ASSERT_NE(Copy, nullptr);
  ASSERT_EQ(Copy->Count, 2);
  auto* First = dynamic_cast<TArray*>(Copy->GetItem(0));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->ItemSize, kBig);
  ASSERT_EQ(First->Count, 1);
  EXPECT_EQ(std::memcmp(First->Data.get(), Item.data(), Item.size()), 0);
  auto* Second = dynamic_cast<TArray*>(Copy->GetItem(1));
  ASSERT_NE(Second, nullptr);
  int32_t Got = 0;
  Second->GetItem(0, &Got);
  EXPECT_EQ(Got, 77);
}

// An array refused for its size (a block of 2 GiB or more) has its claimed bytes read past in
// a file of known size, so that the slot after it is read in step.
TEST_F(ArrayTest, ARefusedArrayIsReadPastInAFileOfKnownSize) {
  // A container of two slots: an array claiming 2^31 bytes of which 12 are there, then null.
  Feed(Cat({Str("TContainer"), Le32(2), Str("TArray"), Le32(1 << 30), Le32(2), Bytes(12, 1)}));
  auto Obj = ReadObject(F);
  auto* C = dynamic_cast<TContainer*>(Obj.get());
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Count, 1) << "the claim runs to the end of the file";
  EXPECT_EQ(Position(), 14 + 4 + 10 + 8 + 12);
  // The refusal, then the slot the file ended before.
  EXPECT_EQ(Reports(), (std::vector<std::string>(2, msg::ReadError.Str())));
}

// Items larger than a step of a pipe's read arrive whole.
TEST_F(ArrayTest, BigItemsFromAStreamOfUnknownSize) {
  constexpr int32_t kBig = 3 << 20;
  const Bytes Stream = Cat({Le32(2), Le32(kBig), Bytes(kBig, 0x5A), Bytes(kBig / 2, 0x5B)});
  TArray A(1);
  ASSERT_NO_FATAL_FAILURE(LoadThroughPipe(A, Stream));
  EXPECT_EQ(A.Count, 1) << "the second item came in part";
  EXPECT_EQ(A.Capacity, 1);
  EXPECT_EQ(static_cast<uint8_t>(A.Data.get()[kBig - 1]), 0x5A);
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadError.Str()}));
}

// A pipe has no size to check against: a huge stored count costs only what really arrives.
TEST_F(ArrayTest, AStreamOfUnknownSizeGrowsAsBytesArrive) {
  const Bytes Stream = Cat({Le32(INT32_MAX / 2), Le32(1), Bytes(3 << 20, 0x5A)});
  TArray A(1);
  ASSERT_NO_FATAL_FAILURE(LoadThroughPipe(A, Stream));
  EXPECT_EQ(A.Count, 3 << 20);
  EXPECT_LE(A.Capacity, (4 << 20)) << "no more than one step beyond what arrived";
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadError.Str()}));
}

// A stored object that records the order in which it is destroyed.
std::vector<int> Destroyed;
struct TTracked : TStoredObj {
  explicit TTracked(int Id) : Id(Id) {}
  ~TTracked() override { Destroyed.push_back(Id); }
  int Id;
};

class ContainerTest : public StreamTest {};

TEST_F(ContainerTest, ClearDestroysInAscendingSlotOrder) {
  Destroyed.clear();
  TContainer C;
  C.SetCount(3);
  C.Items[0] = std::make_unique<TTracked>(0);
  C.Items[2] = std::make_unique<TTracked>(2);
  C.Clear();
  EXPECT_EQ(Destroyed, (std::vector<int>{0, 2}));
  EXPECT_EQ(C.Capacity, 0);
  EXPECT_TRUE(C.Items.empty());
}

TEST_F(ContainerTest, SetCountDropsSlotsAndGainsNullOnes) {
  Destroyed.clear();
  TContainer C;
  C.SetCount(2);
  EXPECT_EQ(C.GetItem(1), nullptr);
  C.Items[1] = std::make_unique<TTracked>(1);
  C.SetCount(1);
  EXPECT_EQ(Destroyed, (std::vector<int>{1}));
  EXPECT_EQ(C.Capacity, 2) << "SetCount never shrinks the capacity";
  C.SetCount(-3);
  EXPECT_EQ(C.Count, 1);
  C.SetCapacity(TContainer::kMaxContainerCapacity + 1);
  EXPECT_EQ(C.Capacity, 2);
}

TEST_F(ContainerTest, OutOfRangeSlotIsReported) {
  TContainer C;
  C.SetCount(1);
  for (int32_t Bad : {-1, 1}) EXPECT_EQ(C.GetItem(Bad), nullptr);
  EXPECT_EQ(Reports(), (std::vector<std::string>(2, msg::ContainerRange.Str())));
}

TEST_F(ContainerTest, ACountTheFileCannotHoldIsAReadError) {
  // Three slots claimed, one null frame present.
  Feed(Cat({Le32(3), Le32(0)}));
  TContainer C;
  C.Load(F);
  EXPECT_EQ(C.Count, 1);
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadError.Str()}));

  Feed(Cat({Le32(INT32_MAX), Le32(0), Le32(0)}));
  Reports().clear();
  TContainer D;
  D.Load(F);
  EXPECT_EQ(D.Count, 2);
  EXPECT_LE(D.Capacity, 2);
}

TEST_F(ContainerTest, ReadingStopsAtTheEndOfTheFile) {
  // Two slots claimed; the first frame's name runs past the end.
  Feed(Cat({Le32(2), Le32(50), Text("TArra")}));
  TContainer C;
  C.Load(F);
  EXPECT_EQ(C.Count, 1);
  EXPECT_EQ(C.GetItem(0), nullptr);
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{msg::ReadError.Str(), msg::ReadUnregistered.Str() + "TArra",
                                      msg::ReadError.Str()}));
}

}  // namespace
