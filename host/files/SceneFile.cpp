#include "host/files/SceneFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Stored.h"
#include "host/base/OutputFiles.h"
#include "host/base/Printable.h"
#include "host/files/HostPlugin.h"

namespace kestrel {
namespace {

// Where reports go while a load or save runs; outside one they go to Outside, else to
// standard error. Reading: the file of the load under way, whose position tells where in it a
// report was made.
TProblems* Sink = nullptr;
std::FILE* Reading = nullptr;
ErrorBoxFn Outside = nullptr;
// Set while a report already told goes through ReportError for the error log alone.
bool LogOnly = false;

// Where in the file a problem was met, or nothing when that cannot be known (a pipe).
std::string At(int64_t Offset) {
  return Offset >= 0 ? "at byte " + std::to_string(Offset) + ": " : std::string();
}

void Deliver(const std::string& Message) {
  if (Sink) {
    const int64_t Where = Reading ? static_cast<int64_t>(ftello(Reading)) : -1;
    Sink->Add(At(Where) + Cp1251ToUtf8(Message));
  } else if (Outside) {
    Outside(Message);
  } else {
    std::cerr << "kestrel-host: " << Cp1251ToUtf8(Message) << '\n' << std::flush;
  }
}

// Passes on what the plug-in reported since the last look, each through this module's
// ReportError (its log, when one was asked for, and CollectReport), so that it is told once,
// in order with the host's own.
void PassOnPluginReports() {
  for (const std::string& Message : TakePluginReports()) ReportError(Message);
}

void CollectReport(const std::string& Message) {
  if (LogOnly) return;
  // The plug-in's reports that came before this one are told before it.
  PassOnPluginReports();
  Deliver(Message);
}

// Collects the reports of one load or save for as long as it lives.
class ReportScope {
 public:
  ReportScope(TProblems& Into, std::FILE* From) : Saved_(Sink), SavedFrom_(Reading) {
    PassOnPluginReports();  // what came before belongs to no file
    Sink = &Into;
    Reading = From;
  }
  ~ReportScope() {
    PassOnPluginReports();
    Sink = Saved_;
    Reading = SavedFrom_;
  }
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;

 private:
  TProblems* Saved_;
  std::FILE* SavedFrom_;
};

std::string Errno(int E) { return std::strerror(E); }

struct FileCloser {
  void operator()(std::FILE* F) const noexcept { std::fclose(F); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::string Lines(const std::vector<std::string>& L) {
  std::string S;
  for (const std::string& Line : L) S += "\n  " + Line;
  return S;
}

// The check of a load: told by the loader, as it reads, of every frame; after one whose
// payload the plug-in's code read, it takes the plug-in's reports from its log, so they are
// told with the frame they were made in. The host's own reports reach CollectReport; of the
// problems, only those that the loader does not report are told here.
class TCheck : public WalkHandler {
 public:
  explicit TCheck(TProblems& Problems) : Problems_(Problems) {}

  void Problem(const ProblemEvent& E) override {
    if (E.Report.empty()) Problems_.Add(At(E.Offset) + ProblemText(E));
  }

  void EndFrame(const FrameEvent& E, int64_t) override {
    if (!MadeByPlugin(E.Class)) return;
    for (const std::string& Message : TakePluginReports()) {
      Problems_.Add(At(E.Offset) + "inside the " + Cp1251ToUtf8(E.Class) +
                    ", the plug-in reports: " + Cp1251ToUtf8(Message));
      // For the error log, when one was asked for; CollectReport leaves it to this list.
      LogReport(Message);
    }
  }

 private:
  static std::string ProblemText(const ProblemEvent& E) {
    switch (E.Kind) {
      case ProblemKind::NoForm:
        return "a class whose stored form is not known: nothing after it can be followed";
      default:
        return "damaged";
    }
  }

  TProblems& Problems_;
};

}  // namespace

void CaptureReports(const std::string& LogPath) {
  LogErrorsToFile = !LogPath.empty();
  if (LogErrorsToFile) ErrorLogName = LogPath;
  ShowErrorBox = true;
  SetErrorBox(CollectReport);
}

void ReportOutsideTo(ErrorBoxFn Box) { Outside = Box; }

void LogReport(const std::string& Message) {
  LogOnly = true;
  ReportError(Message);
  LogOnly = false;
}

void TProblems::Add(std::string Text) {
  if (Shown_.size() < kShown) Shown_.push_back(std::move(Text));
  ++Count_;
}

std::vector<std::string> TProblems::Lines() const {
  std::vector<std::string> L = Shown_;
  const int64_t More = Count_ - static_cast<int64_t>(Shown_.size());
  if (More > 0)
    L.push_back("... and " + std::to_string(More) +
                (More == 1 ? " more problem" : " more problems"));
  return L;
}

TSceneFile ReadSceneFile(const std::string& Path) {
  TSceneFile R;
  R.Path = Path;
  const std::string Shown = ShownPath(Path);
  UniqueFile Own;
  std::FILE* File = stdin;
  bool Regular = true;
  if (Path != "-") {
    Own.reset(std::fopen(Path.c_str(), "rb"));
    if (!Own) throw HostError(Shown + ": cannot open: " + Errno(errno));
    File = Own.get();
  }
  struct stat St {};
  if (::fstat(fileno(File), &St) != 0) throw HostError(Shown + ": cannot open: " + Errno(errno));
  if (Path == "-") {
    // Standard input is read as it comes, a pipe as well as a file: the loader never trusts a
    // stream of unknown size for more than it delivers.
    Regular = S_ISREG(St.st_mode);
    const int First = std::fgetc(File);
    if (First == EOF) throw HostError(Shown + ": the file is empty");
    std::ungetc(First, File);
  } else {
    if (!S_ISREG(St.st_mode)) throw HostError(Shown + ": not a regular file");
    if (St.st_size == 0) throw HostError(Shown + ": the file is empty");
  }
  R.Size = Regular ? static_cast<int64_t>(St.st_size) : -1;
  // A seek makes the C library keep the file's offset, so that telling the position (the
  // loader does it for every frame it tells of) costs no system call.
  if (Regular && fseeko(File, Path == "-" ? ftello(File) : 0, SEEK_SET) != 0)
    throw HostError(Shown + ": cannot read: " + Errno(errno));

  TStoreFile F{File};
  {
    ReportScope Scope(R.Problems, Regular ? File : nullptr);
    TCheck Check(R.Problems);
    // From a pipe no position can be told, and asking for one costs a system call each time:
    // the plug-in's reports are then passed on with the host's, without the frame they came
    // from.
    R.Root = Regular ? ReadObjectObserved(F, Check) : ReadObject(F);
  }
  if (std::ferror(File)) throw HostError(Shown + ": cannot read: " + Errno(errno ? errno : EIO));
  // The loader stops at the end of the root frame; what lies behind it no loader looks at.
  R.End = Regular ? static_cast<int64_t>(ftello(File)) : -1;
  if (Regular) {
    R.Trailing = R.End >= 0 && R.End < R.Size ? R.Size - R.End : 0;
  } else {
    char Scrap[4096];
    for (std::size_t N; (N = std::fread(Scrap, 1, sizeof Scrap, File)) > 0;)
      R.Trailing += static_cast<int64_t>(N);
  }
  if (R.Trailing > 0) {
    R.Problems.Add(At(R.End) + std::to_string(R.Trailing) +
                   " bytes follow the object, up to the end of the file");
  }
  return R;
}

TSceneFile ReadWholeSceneFile(const std::string& Path) {
  TSceneFile R = ReadSceneFile(Path);
  if (R.Damaged()) {
    throw HostError(ShownPath(Path) +
                    ": damaged scene file (kestrel-host dump shows what it holds):" +
                    Lines(R.Problems.Lines()));
  }
  return R;
}

TSceneView SceneOf(const TSceneFile& File) {
  TSceneView V;
  V.Scene = dynamic_cast<TScene*>(File.Root.get());
  V.Objects = V.Scene ? dynamic_cast<TContainer*>(V.Scene->First.get()) : nullptr;
  if (!V.Objects) {
    throw HostError(ShownPath(File.Path) + ": not a scene: it holds " + Describe(File.Root.get()) +
                    ", where a TScene whose First is a TContainer was expected");
  }
  if (V.Scene->Second) {
    V.Camera = dynamic_cast<TCamera*>(V.Scene->Second.get());
    if (!V.Camera) {
      throw HostError(ShownPath(File.Path) + ": the scene's camera is " +
                      Describe(V.Scene->Second.get()) + ", not a TCamera");
    }
  }
  return V;
}

std::string Describe(const TStoredObj* Obj) {
  if (!Obj) return "nothing (a null frame)";
  const std::string Class = Obj->ClassName();
  if (const auto* S = dynamic_cast<const TScene*>(Obj)) {
    std::string D = "a TScene";
    if (const auto* C = dynamic_cast<const TContainer*>(S->First.get())) {
      D += " of " + std::to_string(C->Count) + (C->Count == 1 ? " object" : " objects");
    } else {
      D += " whose First is " + Describe(S->First.get());
    }
    if (dynamic_cast<const TCamera*>(S->Second.get())) {
      D += " and a camera";
    } else if (S->Second) {
      D += " and " + Describe(S->Second.get());
    }
    return D;
  }
  if (const auto* O = dynamic_cast<const TSceneObj*>(Obj))
    return "a " + Class + " \"" + ShownText(O->Name) + "\"";
  if (const auto* C = dynamic_cast<const TContainer*>(Obj))
    return "a TContainer of " + std::to_string(C->Count) + " objects";
  if (const auto* A = dynamic_cast<const TArray*>(Obj))
    return "a " + Class + " of " + std::to_string(A->Count) + " items";
  return "a " + Class;
}

void WriteSceneFile(const std::string& Path, const TStoredObj* Root) {
  WriteFileWhole(Path, LinkRule::Follow, [&](std::FILE* File) {
    TProblems Reports;
    TStoreFile F{File};
    {
      ReportScope Scope(Reports, nullptr);
      WriteObject(F, Root);
    }
    if (!Reports.Empty()) throw HostError(Path + ": cannot write:" + Lines(Reports.Lines()));
    return true;
  });
}

}  // namespace kestrel
