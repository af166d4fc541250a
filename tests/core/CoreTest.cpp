// SPDX-License-Identifier: Apache-2.0
// Stream primitives, object framing, the registry and error reporting.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Stored.h"
#include "StreamFixture.h"

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

const bool Registered = (RegisterCoreClasses(), true);

std::vector<std::string> RegistryNames() {
  std::vector<std::string> Names;
  for (TStoredRec* R = RegistryHead; R; R = R->Next) Names.push_back(R->Name);
  return Names;
}

class CoreTest : public StreamTest {};

TEST_F(CoreTest, CoreRegistryReadsContainerThenArray) {
  ASSERT_TRUE(Registered);
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"TContainer", "TArray"}));
}

TEST_F(CoreTest, FramesAnArrayOfTwoIntegers) {
  TArray A(4);
  const int32_t One = 1, Two = 2;
  A.Add(&One);
  A.Add(&Two);
  WriteObject(F, &A);
  EXPECT_EQ(Written(), Cat({Str("TArray"),  // class name
                            Le32(2),        // Count
                            Le32(4),        // ItemSize
                            Le32(1), Le32(2)}));
  Rewind();
  auto Back = ReadObject(F);
  auto* Arr = dynamic_cast<TArray*>(Back.get());
  ASSERT_NE(Arr, nullptr);
  EXPECT_EQ(Arr->Count, 2);
  EXPECT_EQ(Arr->ItemSize, 4);
  int32_t Item = 0;
  Arr->GetItem(1, &Item);
  EXPECT_EQ(Item, 2);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CoreTest, FramesAContainerWithAnEmptyArrayAndANullSlot) {
  TContainer C;
  C.SetCount(2);
  C.Items[0] = std::make_unique<TArray>(1);
  WriteObject(F, &C);
  const Bytes Expected = Cat({Str("TContainer"), Le32(2),       // name, Count
                              Str("TArray"), Le32(0), Le32(1),  // slot 0: empty, item size 1
                              Le32(0)});                        // slot 1: null
  EXPECT_EQ(Written(), Expected);
  Rewind();
  auto Back = ReadObject(F);
  auto* Cont = dynamic_cast<TContainer*>(Back.get());
  ASSERT_NE(Cont, nullptr);
  ASSERT_EQ(Cont->Count, 2);
  ASSERT_NE(dynamic_cast<TArray*>(Cont->GetItem(0)), nullptr);
  EXPECT_EQ(Cont->GetItem(1), nullptr);
  EXPECT_EQ(Position(), static_cast<long>(Expected.size()));
}

// Frames that give no object, and how many bytes each consumes.
TEST_F(CoreTest, FramesWithoutAnObject) {
  struct Case {
    const char* What;
    Bytes Stream;
    long Consumed;
    std::vector<std::string> Reports;
  };
  const std::vector<Case> Cases = {
      {"null frame", Le32(0), 4, {}},
      {"negative length", Cat({Le32(-1), Text("TArray")}), 4, {}},
      {"TARRAY in capitals",
       Cat({Str("TARRAY"), Le32(0), Le32(1)}),
       10,
       {msg::ReadUnregistered.Str() + "TARRAY"}},
      {"length beyond the file",
       Cat({Le32(100), Text("TArr")}),
       8,
       {msg::ReadError.Str(), msg::ReadUnregistered.Str() + "TArr"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Feed(C.Stream);
    Reports().clear();
    EXPECT_EQ(ReadObject(F), nullptr);
    EXPECT_EQ(Position(), C.Consumed);
    EXPECT_EQ(Reports(), C.Reports);
  }
}

TEST_F(CoreTest, ANameFromTheStreamStaysOneLineInItsMessage) {
  struct Case {
    std::string Name, Shown;
  };
  const std::vector<Case> Cases = {
      {"TThing", "TThing"},
      {"T\r\nX\x01\\", "T\\x0D\\x0AX\\x01\\x5C"},
      {std::string(64, 'B'), std::string(64, 'B')},  // the longest read without a string
      {std::string(65, 'C'), std::string(64, 'C') + "..."},
      {std::string(70, 'A'), std::string(64, 'A') + "..."},
  };
  for (const Case& C : Cases) {
    Feed(Str(C.Name));
    Reports().clear();
    EXPECT_EQ(ReadObject(F), nullptr);
    EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadUnregistered.Str() + C.Shown}));
  }
}

TEST_F(CoreTest, NullObjectIsFourZeroBytes) {
  WriteObject(F, nullptr);
  WriteString(F, "");
  EXPECT_EQ(Written(), Cat({Le32(0), Le32(0)}));
}

TEST_F(CoreTest, StringsRoundTripAndNegativeLengthIsEmpty) {
  Feed(Cat({Str("abc"), Le32(-1), Le32(0), Str("z")}));
  std::string S = "old";
  ReadString(F, S);
  EXPECT_EQ(S, "abc");
  ReadString(F, S);
  EXPECT_EQ(S, "");
  EXPECT_EQ(Position(), 11);
  ReadString(F, S);
  EXPECT_EQ(S, "");
  ReadString(F, S);
  EXPECT_EQ(S, "z");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CoreTest, ShortReadKeepsTheRestOfTheBuffer) {
  Feed({0xAA, 0xBB});
  uint8_t Buffer[4] = {1, 2, 3, 4};
  ReadBlock(F, Buffer, 4);
  EXPECT_EQ(Bytes(Buffer, Buffer + 4), (Bytes{0xAA, 0xBB, 3, 4}));
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::ReadError.Str()}));
  // The failed transfer leaves nothing pending: the next one is judged by itself.
  Feed({7});
  uint8_t One = 0;
  ReadBlock(F, &One, 1);
  EXPECT_EQ(One, 7);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(CoreTest, WriteToAReadOnlyStreamIsReported) {
  const auto Path = std::filesystem::temp_directory_path() / "kestrel-readonly.bin";
  { std::ofstream(Path) << "x"; }
  std::FILE* ReadOnly = std::fopen(Path.c_str(), "rb");
  TStoreFile R{ReadOnly};
  WriteString(R, "abc");
  std::fclose(ReadOnly);
  std::filesystem::remove(Path);
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::WriteError.Str(), msg::WriteError.Str()}));
}

TEST_F(CoreTest, AWriteThatFailsOnlyAtTheFlushIsLeftToTheHostsCheck) {
  // /dev/full takes every write into the stream's buffer and refuses it when the buffer goes
  // out. A save larger than the buffer fails while it is written: reported. A save smaller
  // than the buffer ends without a report; the host's fflush must catch it.
  struct Case {
    const char* What;
    int32_t Items;  // of a TArray of item size 1
    std::size_t Reported;
    bool FlushFails;
  };
  const Case Cases[] = {{"within the buffer", 16, 0, true},
                        {"beyond the buffer", 4 * BUFSIZ, 1, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Reports().clear();
    std::FILE* Full = std::fopen("/dev/full", "wb");
    ASSERT_NE(Full, nullptr);
    TArray A(1);
    A.SetCount(C.Items);
    TStoreFile Out{Full};
    WriteObject(Out, &A);
    EXPECT_EQ(Reports(), std::vector<std::string>(C.Reported, msg::WriteError.Str()));
    // The check every host makes after a save.
    errno = 0;
    const int Flushed = std::fflush(Full);
    const int FlushErrno = errno;
    std::fclose(Full);
    if (C.FlushFails) {
      EXPECT_EQ(Flushed, EOF);
      EXPECT_EQ(FlushErrno, ENOSPC);
    }
  }
}

TEST_F(CoreTest, LaterRecordOfTheSameNameHidesTheEarlierOne) {
  TStoredRec* Saved = RegistryHead;
  static int Made = 0;
  TStoredRec Shadow{"TArray",
                    []() -> std::unique_ptr<TStoredObj> {
                      ++Made;
                      return std::make_unique<TArray>(7);
                    },
                    nullptr};
  RegisterStoredClass(Shadow);
  Feed(Cat({Str("TArray"), Le32(0), Le32(3)}));
  auto Obj = ReadObject(F);
  RegistryHead = Saved;
  EXPECT_EQ(Made, 1);
  EXPECT_EQ(Shadow.Next, Saved);
  ASSERT_NE(Obj, nullptr);
  EXPECT_EQ(static_cast<TArray&>(*Obj).ItemSize, 3);
}

// Forms are found by the last one added for a name, also after a look-up of that name has
// found the earlier one.
TEST_F(CoreTest, AFormAddedLaterHidesTheEarlierOneOnceAdded) {
  static const kestrel::StoredForm Earlier("TLaterForm", nullptr, {kestrel::SlotsPart()});
  static const kestrel::StoredForm Later("TLaterForm", nullptr, {kestrel::SlotsPart()});
  kestrel::AddStoredForm(Earlier);
  for (int Asked = 0; Asked < 3; ++Asked)
    EXPECT_EQ(kestrel::FindStoredForm("TLaterForm"), &Earlier);
  kestrel::AddStoredForm(Later);
  EXPECT_EQ(kestrel::FindStoredForm("TLaterForm"), &Later);
  EXPECT_EQ(kestrel::FindStoredForm("TArray"), &kestrel::ArrayForm());
  EXPECT_EQ(kestrel::FindStoredForm("TNoSuchForm"), nullptr);
}

// No class has a name longer than kLongestClassName: a record of a longer name is never found,
// by FindStoredClass nor by a stream, whose frame of that name is then unregistered.
TEST_F(CoreTest, ANameLongerThanAnyClassNameIsOfNoClass) {
  TStoredRec* Saved = RegistryHead;
  for (const std::size_t Length : {kestrel::kLongestClassName, kestrel::kLongestClassName + 1}) {
    TStoredRec Long{std::string(Length, 'L'), &kestrel::MakeStored<TContainer>, nullptr};
    RegisterStoredClass(Long);
    const bool Found = Length <= kestrel::kLongestClassName;
    EXPECT_EQ(kestrel::FindStoredClass(Long.Name), Found ? &Long : nullptr) << Length;
    Feed(Cat({Str(Long.Name), Le32(0)}));
    Reports().clear();
    EXPECT_EQ(ReadObject(F) != nullptr, Found) << Length;
    EXPECT_EQ(Reports().size(), Found ? 0u : 1u) << Length;
    RegistryHead = Saved;
  }
}

// The quick comparison of class names agrees with == at every length, whichever byte differs.
TEST(SameNameTest, AgreesWithEqualityAtEveryLengthAndEveryByte) {
  for (std::size_t N = 0; N <= 20; ++N) {
    const std::string A(N, 'a');
    EXPECT_TRUE(kestrel::SameName(A, std::string(N, 'a'))) << N;
    EXPECT_FALSE(kestrel::SameName(A, std::string(N + 1, 'a'))) << N;
    for (std::size_t At = 0; At < N; ++At) {
      std::string B = A;
      B[At] = 'b';
      EXPECT_FALSE(kestrel::SameName(A, B)) << N << " " << At;
    }
  }
  EXPECT_TRUE(kestrel::SameName({}, ""));
}

// The quick copy of a few bytes puts exactly the N bytes memcpy would, and nothing beside them.
TEST(CopyFewTest, CopiesExactlyTheBytesAtEveryLength) {
  std::string From(40, ' ');
  for (std::size_t I = 0; I < From.size(); ++I) From[I] = static_cast<char>('a' + I % 26);
  for (std::size_t N = 0; N <= 33; ++N) {
    std::string To(42, '.');
    kestrel::CopyFew(To.data() + 1, From.data(), N);
    EXPECT_EQ(To, "." + From.substr(0, N) + std::string(41 - N, '.')) << N;
  }
}

// The registry is looked up through an index of names; whatever a host does to the list, by
// RegisterStoredClass or by setting a record's Next and the head itself, the record found is
// the first of the list as it stands, for FindStoredClass and for a stream read after it.
TEST_F(CoreTest, TheFirstRecordOfTheListAsItStandsIsFoundHoweverAHostLinksIt) {
  static int Made[3];
  TStoredRec First{"TProbe",
                   []() -> std::unique_ptr<TStoredObj> {
                     ++Made[0];
                     return std::make_unique<TArray>(1);
                   },
                   nullptr};
  TStoredRec Second{"TProbe",
                    []() -> std::unique_ptr<TStoredObj> {
                      ++Made[1];
                      return std::make_unique<TArray>(1);
                    },
                    nullptr};
  TStoredRec Other{"TOther",
                   []() -> std::unique_ptr<TStoredObj> {
                     ++Made[2];
                     return std::make_unique<TArray>(1);
                   },
                   nullptr};
  struct Case {
    const char* What;
    void (*Link)(TStoredRec& First, TStoredRec& Second, TStoredRec& Other);
    int Found;       // 0 First, 1 Second, -1 none
    bool CoreFound;  // the core's records are still in the list
  };
  const Case Cases[] = {
      {"registered last", [](auto&, auto& S, auto&) { RegisterStoredClass(S); }, 1, true},
      {"linked at the head by hand",
       [](auto&, auto& S, auto&) {
         S.Next = RegistryHead;
         RegistryHead = &S;
       },
       1, true},
      {"linked behind the head by hand",
       [](auto&, auto& S, auto& O) {
         S.Next = O.Next;
         O.Next = &S;
       },
       1, true},
      {"cut off behind the head", [](auto&, auto&, auto& O) { O.Next = nullptr; }, -1, false},
      {"renamed", [](auto& F, auto&, auto&) { F.Name = "TGone"; }, -1, true},
      {"unchanged", [](auto&, auto&, auto&) {}, 0, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TStoredRec* Saved = RegistryHead;
    First.Name = "TProbe";
    RegisterStoredClass(First);
    RegisterStoredClass(Other);  // Other, First, then the core's
    // Indexed as the list stands before the host changes it.
    ASSERT_EQ(kestrel::FindStoredClass("TProbe"), &First);
    Feed(Cat({Str("TOther"), Le32(0), Le32(1)}));
    ASSERT_NE(ReadObject(F), nullptr);

    C.Link(First, Second, Other);
    TStoredRec* const Want = C.Found == 0 ? &First : C.Found == 1 ? &Second : nullptr;
    EXPECT_EQ(kestrel::FindStoredClass("TProbe"), Want);
    std::fill(std::begin(Made), std::end(Made), 0);
    Feed(Cat({Str("TProbe"), Le32(0), Le32(1)}));
    const std::unique_ptr<TStoredObj> Obj = ReadObject(F);
    EXPECT_EQ(Obj != nullptr, Want != nullptr);
    for (int R = 0; R < 2; ++R) EXPECT_EQ(Made[R], C.Found == R ? 1 : 0) << "record " << R;
    EXPECT_EQ(kestrel::FindStoredClass("TArray") != nullptr,
              C.Found != -1 || C.Link == Cases[4].Link)
        << "the core's records stay found while they are in the list";
    RegistryHead = Saved;
    Reports();  // the unregistered class's report, where there is one
  }
}

// A record registered again, at the head or behind other records, stays where it is: the list
// keeps its order and an end, so a name that no record carries is still looked for to the end.
TEST_F(CoreTest, RegisteringARecordTwiceChangesNothing) {
  TStoredRec Probe{"TProbe", &kestrel::MakeStored<TContainer>, nullptr};
  TStoredRec Other{"TOther", &kestrel::MakeStored<TContainer>, nullptr};
  struct Case {
    const char* What;
    void (*Again)(TStoredRec& Probe, TStoredRec& Other);
  };
  const Case Cases[] = {
      {"the head again", [](auto& P, auto&) { RegisterStoredClass(P); }},
      {"a record behind the head",
       [](auto& P, auto& O) {
         RegisterStoredClass(O);
         RegisterStoredClass(P);
       }},
      {"the core's records", [](auto&, auto&) { RegisterCoreClasses(); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TStoredRec* Saved = RegistryHead;
    RegisterStoredClass(Probe);
    C.Again(Probe, Other);
    std::vector<std::string> Want = {"TProbe", "TContainer", "TArray"};
    if (Other.Next || RegistryHead == &Other) Want.insert(Want.begin(), "TOther");
    EXPECT_EQ(RegistryNames(), Want);
    EXPECT_EQ(kestrel::FindStoredClass("TNone"), nullptr);
    Feed(Cat({Str("TNone"), Le32(0)}));
    EXPECT_EQ(ReadObject(F), nullptr);
    EXPECT_EQ(Reports(), std::vector<std::string>{msg::ReadUnregistered.Str() + "TNone"});
    Reports().clear();
    Feed(Cat({Str("TProbe"), Le32(0)}));  // Count
    EXPECT_NE(ReadObject(F), nullptr);
    RegistryHead = Saved;
    Other.Next = nullptr;
  }
}

TEST_F(CoreTest, FactoryGivingNullIsReportedAndLeavesThePayload) {
  TStoredRec* Saved = RegistryHead;
  TStoredRec Failing{"TBroken", []() -> std::unique_ptr<TStoredObj> { return nullptr; }, nullptr};
  RegisterStoredClass(Failing);
  Feed(Cat({Str("TBroken"), Le32(5)}));
  EXPECT_EQ(ReadObject(F), nullptr);
  EXPECT_EQ(Position(), 11);

  struct TBroken : TStoredObj {
    const char* ClassName() const override { return "TBroken"; }
  } Source;
  EXPECT_EQ(CloneObject(&Source), nullptr);
  RegistryHead = Saved;
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::CreateFailed.Str() + "TBroken",
                                                 msg::CreateFailed.Str() + "TBroken"}));
}

TEST_F(CoreTest, CloneOfNullAndOfAnUnregisteredClass) {
  EXPECT_EQ(CloneObject(nullptr), nullptr);
  EXPECT_TRUE(Reports().empty());
  struct TStray : TStoredObj {
    const char* ClassName() const override { return "TStray"; }
  } Stray;
  EXPECT_EQ(CloneObject(&Stray), nullptr);
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::CloneUnregistered.Str() + "TStray"}));
}

TEST_F(CoreTest, CloneOfAContainerIsDeep) {
  TContainer C;
  C.SetCount(1);
  auto Inner = std::make_unique<TArray>(2);
  const uint16_t V = 0x1234;
  Inner->Add(&V);
  C.Items[0] = std::move(Inner);
  auto Copy = CloneObject(&C);
  auto& Cont = static_cast<TContainer&>(*Copy);
  ASSERT_EQ(Cont.Count, 1);
  auto* CopyArr = static_cast<TArray*>(Cont.GetItem(0));
  ASSERT_NE(CopyArr, nullptr);
  EXPECT_NE(CopyArr, C.GetItem(0)) << "the copy's slot must hold its own object";
  EXPECT_NE(CopyArr->Data.get(), static_cast<TArray*>(C.GetItem(0))->Data.get())
      << "the copy's array must not share storage with the source";
  uint16_t Got = 0;
  CopyArr->GetItem(0, &Got);
  EXPECT_EQ(Got, V);
}

TEST_F(CoreTest, NestingIsBounded) {
  Feed(NestedContainers(kestrel::kMaxObjectDepth));
  auto AtBound = ReadObject(F);
  EXPECT_EQ(NestingDepth(AtBound.get()), kestrel::kMaxObjectDepth);
  EXPECT_TRUE(Reports().empty());

  Feed(NestedContainers(kestrel::kMaxObjectDepth + 1));
  auto Deeper = ReadObject(F);
  EXPECT_EQ(NestingDepth(Deeper.get()), kestrel::kMaxObjectDepth);
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports()[0], msg::TooDeep.Str() + "TContainer");
}

// What Save writes without a report reads back whole: a tree deeper than a reader takes is
// written down to the bound, the rest as null, with one report; it reads back to its end.
TEST_F(CoreTest, SaveBeyondTheNestingBoundReportsAndWhatItWroteReadsBackWhole) {
  auto Root = DeepContainer(100);
  WriteObject(F, Root.get());
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::TooDeep.Str() + "TContainer"}));
  const Bytes Saved = Written();
  EXPECT_EQ(Saved, NestedContainers(kestrel::kMaxObjectDepth)) << "64 levels, then null";

  Reports().clear();
  Feed(Saved);
  auto Back = ReadObject(F);
  EXPECT_EQ(NestingDepth(Back.get()), kestrel::kMaxObjectDepth);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Position(), static_cast<long>(Saved.size()));

  // A copy is cut at the same bound, and says so.
  auto Copy = CloneObject(Root.get());
  EXPECT_EQ(NestingDepth(Copy.get()), kestrel::kMaxObjectDepth);
  EXPECT_EQ(Reports(), (std::vector<std::string>{msg::TooDeep.Str() + "TContainer"}));
}

TEST_F(CoreTest, AMillionNestedFramesDoNotOverflowTheStack) {
  Feed(NestedContainers(1000000));
  auto Obj = ReadObject(F);
  EXPECT_EQ(NestingDepth(Obj.get()), kestrel::kMaxObjectDepth);
  EXPECT_FALSE(Reports().empty());
}

TEST_F(CoreTest, DestroyingADeepTreeDoesNotRecurse) {
  // Built in memory, far deeper than any reader would nest it.
  auto Root = DeepContainer(1000000);
  Root.reset();  // a recursive teardown would overflow the stack here
  SUCCEED();
}

TEST(Cp1251, LiteralsMatchTheSystemConverter) {
  EXPECT_EQ(kestrel::Utf8ToCp1251("Ошибка чтения файла"), msg::ReadError.Str());
  EXPECT_EQ(kestrel::Cp1251ToUtf8(msg::ContainerRange.Str()), "Чтение за границей контейнера");
  EXPECT_EQ(kestrel::Utf8ToCp1251("Ёж ёж"), "\xA8\xE6 \xB8\xE6");
  EXPECT_EQ(kestrel::Utf8ToCp1251("a€b"),
            "a\x88"
            "b")
      << "the euro sign is in Windows-1251";
  EXPECT_EQ(kestrel::Utf8ToCp1251("a中b"), "a?b");
  EXPECT_EQ(kestrel::Utf8ToCp1251("a\xFF"
                                  "b"),
            "a?b");
}

// Every byte at once: each but 0x98 (which has no character) comes back through the converter
// the other way, in a string holding all of them.
TEST(Cp1251, EveryByteConvertsAndComesBack) {
  std::string All;
  for (int B = 0; B < 256; ++B)
    if (B != 0x98) All.push_back(static_cast<char>(B));
  const std::string Utf8 = kestrel::Cp1251ToUtf8(All);
  EXPECT_EQ(kestrel::Utf8ToCp1251(Utf8), All);
  EXPECT_EQ(kestrel::Cp1251ToUtf8("\xC0\xFF\x88\xB9\x98."), "Ая€№?.");
}

// The log: one line per message, CR LF, created when absent, appended afterwards.
class LogTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    Dir_ = std::filesystem::temp_directory_path() / ("kestrel-log-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir_);
    std::filesystem::create_directories(Dir_);
    SavedName_ = ErrorLogName;
    ErrorLogName = (Dir_ / "errors.txt").string();
    LogErrorsToFile = true;
  }
  void TearDown() override {
    ErrorLogName = SavedName_;
    std::filesystem::remove_all(Dir_);
    StreamTest::TearDown();
  }
  std::string Log() {
    std::ifstream In(ErrorLogName, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path Dir_;
  std::string SavedName_;
};

TEST_F(LogTest, FirstReportCreatesTheLogAndTheSecondAppends) {
  ReportError(msg::ReadError.Str());
  EXPECT_EQ(Log(), msg::ReadError.Str() + "\r\n");
  ReportError("second");
  EXPECT_EQ(Log(), msg::ReadError.Str() + "\r\nsecond\r\n");
  EXPECT_EQ(Reports().size(), 2u) << "every message also reaches the box";
}

TEST_F(LogTest, ALogThatCannotBeWrittenStillShowsTheMessage) {
  std::filesystem::create_directory(ErrorLogName);  // a directory named like the log
  EXPECT_NO_THROW(ReportError("lost log"));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"lost log"}));
  ErrorLogName = "/dev/full";
  EXPECT_NO_THROW(ReportError("full disk"));
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(LogTest, SwitchesTurnEachOutputOff) {
  ShowErrorBox = false;
  ReportError("only logged");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Log(), "only logged\r\n");
  ShowErrorBox = true;
}

TEST(ErrorBox, WithoutALayerTheMessageGoesToStandardErrorInUtf8) {
  const bool Saved = LogErrorsToFile;
  LogErrorsToFile = false;
  kestrel::SetErrorBox(nullptr);
  testing::internal::CaptureStderr();
  ReportError(msg::ContainerRange.Str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Чтение за границей контейнера\n");
  LogErrorsToFile = Saved;
}

}  // namespace
