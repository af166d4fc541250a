// SPDX-License-Identifier: Apache-2.0
// The walk of the stored forms beside the loader: the seeds walk as they load, what the loader
// takes without a report but changes is named, a branch refused for its depth is one problem,
// and each frame is read by the module whose code reads it.
#include <algorithm>

#include "MemoryStream.h"
#include "Seeds.h"
#include "StreamFixture.h"
#include "WalkLog.h"

using namespace kestrel::test;
namespace msg = kestrel::msg;

namespace {

const bool Registered = [] {
  UseHostRegistry();
  kestrel::AddStoredForm(PathForm());
  return true;
}();

struct Walked {
  kestrel::fuzz::EventLog Log;
  kestrel::WalkOutcome Outcome;
};

Walked Walk(const Bytes& B, const kestrel::WalkRules& Rules = {}) {
  Walked W;
  kestrel::MemoryReader In(B);
  TStoreFile F{In.File()};
  W.Outcome = kestrel::WalkObject(F, W.Log, Rules);
  return W;
}

// The observed load of B: its events, its reports and where it ended.
struct Loaded {
  kestrel::fuzz::EventLog Log;
  std::vector<std::string> Reports;
  int64_t End = 0;
  std::unique_ptr<TStoredObj> Obj;
};

Loaded Load(const Bytes& B) {
  Loaded L;
  Reports().clear();
  kestrel::MemoryReader In(B);
  TStoreFile F{In.File()};
  L.Obj = kestrel::ReadObjectObserved(F, L.Log);
  L.End = ftello(In.File());
  L.Reports = Reports();
  return L;
}

class WalkTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    ASSERT_TRUE(Registered);
  }
};

// Save's bytes (the seeds are what the library saved) walk to the same frames, fields, arrays
// and end as the loader reads them, without a problem, and the walk reports nothing itself.
TEST_F(WalkTest, EverySeedWalksAsItLoads) {
  for (const Seed& S : Seeds()) {
    SCOPED_TRACE(S.Name);
    const Loaded L = Load(S.Data);
    const Walked W = Walk(S.Data);
    EXPECT_TRUE(Reports().empty()) << "the walk reported through the error box";
    EXPECT_TRUE(L.Reports.empty());
    EXPECT_EQ(W.Log.ProblemCount, 0);
    EXPECT_EQ(W.Outcome.End, static_cast<int64_t>(S.Data.size()));
    EXPECT_EQ(L.End, W.Outcome.End);
    EXPECT_EQ(W.Log.Lines, L.Log.Lines);
    EXPECT_GT(W.Log.Lines.size(), 1u);
    // And the loaded object saves the same bytes again: the one form read and wrote them.
    EXPECT_EQ(kestrel::SavedBytes(L.Obj.get()), S.Data);
  }
}

// Every seed cut short and every bit of it flipped: the walk ends where the loader ends and
// its problems are the loader's reports, in order.
TEST_F(WalkTest, DamagedSeedsWalkAsTheyLoad) {
  for (const Seed& S : Seeds()) {
    std::vector<Bytes> Damaged;
    for (std::size_t L = 0; L < S.Data.size(); L += 3)
      Damaged.emplace_back(S.Data.begin(), S.Data.begin() + static_cast<std::ptrdiff_t>(L));
    for (std::size_t Bit = 0; Bit < S.Data.size() * 8; Bit += 5) {
      Bytes B = S.Data;
      B[Bit / 8] ^= static_cast<uint8_t>(1u << (Bit % 8));
      Damaged.push_back(std::move(B));
    }
    for (const Bytes& B : Damaged) {
      const Loaded L = Load(B);
      Reports().clear();
      const Walked W = Walk(B);
      ASSERT_TRUE(Reports().empty());
      ASSERT_EQ(W.Outcome.End, L.End) << S.Name;
      ASSERT_EQ(W.Log.Reports, L.Reports) << S.Name;
      ASSERT_EQ(L.Log.Reports, L.Reports) << S.Name << ": the observer hears every report";
      ASSERT_EQ(W.Log.Lines, L.Log.Lines) << S.Name;
    }
  }
}

// What the loader takes without a report but Save would write otherwise is named as
// normalised, never as a problem: dump can tell a sound file that is not byte-equal.
TEST_F(WalkTest, NormalisedFieldsAreNamed) {
  const Bytes Placement(37, 0);
  Bytes Selected = Placement;
  Selected[36] = FlagSelected | 4;
  const auto Light = [&](const Bytes& Place, const Bytes& Name, const Bytes& Mover) {
    return Cat({Str("TLight"), Place, Name, Mover, Bytes(72, 0)});
  };
  struct Case {
    const char* What;
    Bytes Stream;
    std::string Line;  // the start of the one line that is normalised
  };
  const std::vector<Case> Cases = {
      {"a negative name length", Light(Placement, Le32(-1), Le32(0)), "field @47 Name"},
      {"a negative frame length", Light(Placement, Le32(0), Le32(-7)), "frame @51"},
      {"a name above its cap", Light(Placement, Str(std::string(300, 'n')), Le32(0)),
       "field @47 Name"},
      {"a selected object", Light(Selected, Le32(0), Le32(0)), "field @46 placement.Flags"},
      {"a negative array count", Cat({Str("TIntArray"), Le32(-3), Le32(4)}), "array @13"},
      {"a negative container count", Cat({Str("TContainer"), Le32(-1)}), "slots @14"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const Walked W = Walk(C.Stream);
    EXPECT_EQ(W.Log.ProblemCount, 0);
    EXPECT_EQ(W.Outcome.End, static_cast<int64_t>(C.Stream.size()));
    std::vector<std::string> Normalised;
    for (const std::string& L : W.Log.Lines)
      if (L.find("normalised") != std::string::npos) Normalised.push_back(L);
    ASSERT_EQ(Normalised.size(), 1u);
    EXPECT_EQ(Normalised[0].rfind(C.Line, 0), 0u) << Normalised[0];
    // The loader takes it silently, and what it saves is not the file.
    const Loaded L = Load(C.Stream);
    EXPECT_TRUE(L.Reports.empty());
    EXPECT_NE(kestrel::SavedBytes(L.Obj.get()), C.Stream);
  }
}

// Scenes nested far beyond the bound: one problem for the refused branch, which is read past
// as a whole, by the walk and by the loader alike.
TEST_F(WalkTest, ARefusedBranchIsOneProblem) {
  constexpr int kLevels = 800000;
  Bytes Deep;
  const Bytes Level = Str("TScene");
  Deep.reserve(Level.size() * kLevels + 8 * kLevels);
  for (int I = 0; I < kLevels; ++I) Deep.insert(Deep.end(), Level.begin(), Level.end());
  for (int I = 0; I < kLevels; ++I) {
    const Bytes Null = Le32(0);  // each level's Second
    Deep.insert(Deep.end(), Null.begin(), Null.end());
  }
  const Bytes Null = Le32(0);  // the innermost First
  Deep.insert(Deep.end(), Null.begin(), Null.end());

  const Walked W = Walk(Deep);
  EXPECT_EQ(W.Log.Reports, (std::vector<std::string>{msg::TooDeep.Str() + "TScene"}));
  EXPECT_EQ(W.Outcome.End, static_cast<int64_t>(Deep.size()));
  const Loaded L = Load(Deep);
  EXPECT_EQ(L.Reports, W.Log.Reports);
  EXPECT_EQ(L.End, W.Outcome.End);
}

// A host's walk: a path's payload is read by the plug-in, whose registry holds the core and
// scene classes only and whose depth starts again; the host's registry makes what it has.
TEST_F(WalkTest, EachFrameIsReadByItsModule) {
  kestrel::WalkRules Host;
  Host.Registered = [](kestrel::ModuleId M, std::string_view Class) {
    return M == 0 ? kestrel::FindStoredClass(Class) != nullptr : kestrel::IsLibraryClass(Class);
  };
  Host.PayloadModule = [](kestrel::ModuleId M, std::string_view Class) {
    return Class == "TPath" ? 1 : M;
  };
  struct Modules : kestrel::WalkHandler {
    std::vector<std::string> Frames;
    void BeginFrame(const kestrel::FrameEvent& E) override {
      Frames.push_back(std::string(E.Class) + " " + std::to_string(E.Module) + "/" +
                       std::to_string(E.PayloadModule) + " depth " + std::to_string(E.Depth));
    }
  };
  // A path inside a path: the host makes the outer one, the plug-in cannot make the inner.
  const Bytes Inner = Cat({Str("TPath"), Le32(0), Bytes(12, 0)});
  const Bytes Outer = Cat({Str("TPath"), Inner, Bytes(12, 0)});
  kestrel::MemoryReader In(Outer);
  TStoreFile S{In.File()};
  std::vector<std::string> Problems;
  struct Both : Modules {
    std::vector<std::string>* P;
    void Problem(const kestrel::ProblemEvent& E) override { P->emplace_back(E.Report); }
  } H;
  H.P = &Problems;
  const kestrel::WalkOutcome R = kestrel::WalkObject(S, H, Host);
  EXPECT_EQ(H.Frames, (std::vector<std::string>{"TPath 0/1 depth 1", "TPath 1/1 depth 1"}));
  EXPECT_EQ(Problems, (std::vector<std::string>{msg::ReadUnregistered.Str() + "TPath"}));
  // The plug-in reads the inner name only; its payload is then read as the outer state.
  EXPECT_EQ(R.End, 4 + 5 + 4 + 5 + 12);
}

// Every problem carries the kind of the report that told it, in the walk and in an observed
// load alike; the text is the report's own and says nothing of the kind.
struct KindLog : kestrel::WalkHandler {
  std::vector<std::pair<kestrel::ProblemKind, std::string>> Problems;
  void Problem(const kestrel::ProblemEvent& E) override {
    Problems.emplace_back(E.Kind, std::string(E.Report));
  }
};

TEST_F(WalkTest, AProblemCarriesTheKindOfItsReport) {
  using K = kestrel::ProblemKind;
  struct Case {
    const char* What;
    Bytes Stream;
    K Kind;
    std::string Report;
  };
  const Case Cases[] = {
      {"a cut count", Cat({Str("TArray"), {1, 0}}), K::ReadError, msg::ReadError.Str()},
      {"an unknown class", Str("TNone"), K::Unregistered, msg::ReadUnregistered.Str() + "TNone"},
      {"an item size of 0", Cat({Str("TArray"), Le32(1), Le32(0)}), K::BadItemSize,
       msg::BadItemSize.Str() + "0"},
      {"too deep", NestedContainers(kestrel::kMaxObjectDepth + 1), K::TooDeep,
       msg::TooDeep.Str() + "TContainer"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::vector<std::pair<K, std::string>> Want = {{C.Kind, C.Report}};
    KindLog Walked, Observed;
    kestrel::MemoryReader ForWalk(C.Stream), ForLoad(C.Stream);
    TStoreFile W{ForWalk.File()}, L{ForLoad.File()};
    kestrel::WalkObject(W, Walked);
    EXPECT_EQ(Walked.Problems, Want);
    (void)kestrel::ReadObjectObserved(L, Observed);
    EXPECT_EQ(Observed.Problems, Want);
  }
  Reports().clear();
}

// A class of a host's that reports a message of its own: whatever its text begins with, the
// problem has the kind the message was made with.
constexpr kestrel::Message kLikeAnother{"Слишком глубокая вложенность объекта, но не та ",
                                        kestrel::ProblemKind::WrongClass};
class TReporting : public TStoredObj {
 public:
  void Load(TStoreFile&) override { kestrel::Report(kLikeAnother, "X"); }
  const char* ClassName() const override { return "TReporting"; }
};

TEST_F(WalkTest, AReportsKindDoesNotDependOnItsText) {
  TStoredRec Rec{"TReporting", &kestrel::MakeStored<TReporting>, nullptr};
  TStoredRec* Saved = RegistryHead;
  RegisterStoredClass(Rec);
  KindLog Observed;
  kestrel::MemoryReader In(Str("TReporting"));
  TStoreFile F{In.File()};
  EXPECT_NE(kestrel::ReadObjectObserved(F, Observed), nullptr);
  RegistryHead = Saved;
  const std::vector<std::pair<kestrel::ProblemKind, std::string>> Want = {
      {kestrel::ProblemKind::WrongClass, kLikeAnother.Str() + "X"}};
  EXPECT_EQ(Observed.Problems, Want);
  EXPECT_EQ(Reports(), std::vector<std::string>{kLikeAnother.Str() + "X"})
      << "the error box and the log get the text alone, as before";
}

}  // namespace
