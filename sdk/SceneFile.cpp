// SPDX-License-Identifier: Apache-2.0
#include "SceneFile.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include "Internal.h"
#include "MemoryStream.h"
#include "OutputFiles.h"
#include "Plugin.h"
#include "Pool.h"
#include "Stored.h"

namespace kestrel {
namespace {

// Where reports go while a load or save runs on this thread (threads that load or save at the
// same time each collect their own); outside one they go to Outside, else to standard error.
// Reading: the file of the load under way, whose position tells where in it a report was made.
// WriteFailed: set by a save, for the reason of its first failed write.
thread_local TProblems* Sink = nullptr;
thread_local std::FILE* Reading = nullptr;
thread_local int* WriteFailed = nullptr;
// Place: where the load under way stands, for telling the end of its file once.
thread_local TReadPlace* Place = nullptr;
ErrorBoxFn Outside = nullptr;
// Set while a report already told goes through ReportError for the error log alone.
thread_local bool LogOnly = false;
bool Captured = false;

// A path as messages show it: "standard input" for "-", else escaped as the core's messages
// escape what they show.
std::string ShownPath(const std::string& Path) {
  return Path == "-" ? std::string("standard input") : PrintableName(Path, std::string::npos);
}

void Deliver(const std::string& Message, int Errno) {
  if (Sink) {
    if (WriteFailed && *WriteFailed == 0 && Message == msg::WriteError.View())
      *WriteFailed = Errno ? Errno : EIO;
    const int64_t Where = Reading ? static_cast<int64_t>(ftello(Reading)) : -1;
    if (Place && Message == msg::ReadError.View()) {
      // Once the file has ended every read fails alike: one problem, where it ends.
      if (std::string Cut = Place->ReadError(Cp1251ToUtf8(Message)); !Cut.empty())
        Sink->Add(Where, std::move(Cut));
      return;
    }
    Sink->Add(Where, Cp1251ToUtf8(Message));
  } else if (Outside) {
    Outside(Message);
  } else {
    std::cerr << program_invocation_short_name << ": " << Cp1251ToUtf8(Message) << '\n'
              << std::flush;
  }
}

// Passes on what the plug-in reported since the last look, each through this module's
// ReportError (its log, when one was asked for, and CollectReport), so that it is told once,
// in order with this module's own.
void PassOnPluginReports() {
  for (const std::string& Message : TakePluginReports()) ReportError(Message);
}

void CollectReport(const std::string& Message) {
  const int Errno = errno;  // the reason of a failed write, before anything else changes it
  if (LogOnly) return;
  // The plug-in's reports that came before this one are told before it.
  PassOnPluginReports();
  Deliver(Message, Errno);
}

// Collects the reports of one load or save for as long as it lives.
class ReportScope {
 public:
  ReportScope(TProblems& Into, std::FILE* From, int* Failed = nullptr, TReadPlace* At = nullptr)
      : Saved_(Sink), SavedFrom_(Reading), SavedFailed_(WriteFailed), SavedPlace_(Place) {
    PassOnPluginReports();  // what came before belongs to no file
    Sink = &Into;
    Reading = From;
    WriteFailed = Failed;
    Place = At;
  }
  ~ReportScope() {
    PassOnPluginReports();
    Sink = Saved_;
    Reading = SavedFrom_;
    WriteFailed = SavedFailed_;
    Place = SavedPlace_;
  }
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;

 private:
  TProblems* Saved_;
  std::FILE* SavedFrom_;
  int* SavedFailed_;
  TReadPlace* SavedPlace_;
};

std::string Errno(int E) { return std::strerror(E ? E : EIO); }

std::string Lines(const std::vector<std::string>& L) {
  std::string S;
  for (const std::string& Line : L) S += "\n  " + Line;
  return S;
}

// The check of a load: told by the loader, as it reads, of every frame; after one whose
// payload the plug-in's code read, it takes the plug-in's reports from its log, so they are
// told with the frame they were made in. This module's own reports reach CollectReport; of the
// problems, only those that the loader does not report are told here.
class TCheck : public WalkHandler {
 public:
  TCheck(TProblems& Problems, TReadPlace& Place) : Problems_(Problems), Place_(Place) {}

  void BeginFrame(const FrameEvent& E) override { Place_.BeginFrame(E); }
  void Field(const FieldEvent& E) override { Place_.Field(E); }
  void BeginArray(const ArrayEvent& E) override { Place_.BeginArray(E); }
  void BeginSlots(const SlotsEvent& E) override { Place_.BeginSlots(E); }

  void Problem(const ProblemEvent& E) override {
    if (E.Report.empty()) Problems_.Add(E.Offset, ProblemText(E));
  }

  void EndFrame(const FrameEvent& E, int64_t End) override {
    if (MadeByPlugin(E.Class)) {
      for (const std::string& Message : TakePluginReports()) {
        // The plug-in's read that met the end of the file: told as this module's are.
        if (Message == msg::ReadError.View()) {
          if (std::string Cut = Place_.ReadError(Cp1251ToUtf8(Message)); !Cut.empty())
            Problems_.Add(End, std::move(Cut));
        } else {
          Problems_.Add(E.Offset, "inside the " + Cp1251ToUtf8(E.Class) +
                                      ", the plug-in reports: " + Cp1251ToUtf8(Message));
        }
        // For the error log, when one was asked for; CollectReport leaves it to this list.
        LogReport(Message);
      }
    }
    Place_.EndFrame(E, End);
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
  TReadPlace& Place_;
};

// Reads the object at F's position plainly into Root, as a sound file is read: true when
// neither module reported anything and the file read without an error. Otherwise Root is let go,
// F stands where it stood, and nothing was told or logged: the file is then read again with
// the bookkeeping that places each problem. Only a regular file can be read twice; a load whose
// reports go to an error log is read once, observed, so that the log has each report once.
// An observed load learns of a problem only through a report (its own or the plug-in's), so a
// file read plainly without one has none.
bool ReadSoundFile(TStoreFile& F, const std::string& Shown, std::unique_ptr<TStoredObj>& Root) {
  if (LogErrorsToFile) return false;
  const off_t Start = ftello(F.File);
  if (Start < 0) return false;
  TProblems Reports;
  {
    ReportScope Scope(Reports, nullptr);
    Root = ReadObject(F);
  }
  if (Reports.Empty() && !std::ferror(F.File)) return true;
  Dispose(std::move(Root));
  std::clearerr(F.File);
  if (fseeko(F.File, Start, SEEK_SET) != 0) throw Error(Shown + ": cannot read: " + Errno(errno));
  return false;
}

// Reads the scene from File, which Shown names in messages. Regular: File is a regular file
// (its size known, positions can be told), standing at the first byte to read.
TSceneFile Load(std::FILE* File, const std::string& Path, bool Regular, int64_t Size,
                DamageRule Damage) {
  const std::string Shown = ShownPath(Path);
  TSceneFile R;
  R.Path = Path;
  R.Size = Regular ? Size : -1;
  // A seek makes the C library keep the file's offset, so that telling the position (the
  // loader does it for every frame it tells of) costs no system call.
  if (Regular && fseeko(File, ftello(File), SEEK_SET) != 0)
    throw Error(Shown + ": cannot read: " + Errno(errno));

  TStoreFile F{File};
  const bool ReadPlainly = Regular && ReadSoundFile(F, Shown, R.Root);
  if (!ReadPlainly) {
    TReadPlace At;
    ReportScope Scope(R.Problems, Regular ? File : nullptr, nullptr, &At);
    TCheck Check(R.Problems, At);
    // From a pipe no position can be told, and asking for one costs a system call each time:
    // the plug-in's reports are then passed on with this module's, without the frame they
    // came from.
    R.Root = Regular ? ReadObjectObserved(F, Check) : ReadObject(F);
  }
  if (std::ferror(File)) throw Error(Shown + ": cannot read: " + Errno(errno));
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
    R.Problems.Add(R.End, std::to_string(R.Trailing) +
                              (R.Trailing == 1 ? " byte follows" : " bytes follow") +
                              " the object, up to the end of the file");
  }
  if (R.Damaged() && Damage == DamageRule::Refuse) throw DamagedFile(Shown, std::move(R.Problems));
  return R;
}

}  // namespace

void CaptureReports(const std::string& LogPath) {
  LogErrorsToFile = !LogPath.empty();
  if (LogErrorsToFile) ErrorLogName = LogPath;
  ShowErrorBox = true;
  SetErrorBox(CollectReport);
  Captured = true;
}

void CaptureReportsOnce() {
  if (!Captured) CaptureReports("");
}

void ReportOutsideTo(ErrorBoxFn Box) { Outside = Box; }

void LogReport(const std::string& Message) {
  LogOnly = true;
  ReportError(Message);
  LogOnly = false;
}

std::string TProblem::Line() const {
  return Offset >= 0 ? "at byte " + std::to_string(Offset) + ": " + Text : Text;
}

void TReadPlace::BeginFrame(const FrameEvent& E) {
  Part_ = {};
  if (Inner_ > 0 || E.Module != Host_) {
    ++Inner_;
    return;
  }
  Frames_.push_back({E.Offset, E.Class, E.PayloadModule == Host_});
}

void TReadPlace::EndFrame(const FrameEvent&, int64_t) {
  Part_ = {};
  if (Inner_ > 0)
    --Inner_;
  else if (!Frames_.empty())
    Frames_.pop_back();
}

void TReadPlace::Read(std::string_view Part) {
  if (Inner_ == 0 && !Frames_.empty() && Frames_.back().OwnPayload) Part_ = Part;
}

std::string TReadPlace::Where() const {
  if (Frames_.empty()) return "the file";
  const TFrame& F = Frames_.back();
  const std::string Frame = "the " +
                            (F.Class.empty() ? std::string("null") : Cp1251ToUtf8(F.Class)) +
                            " at byte " + std::to_string(F.Offset);
  return Part_.empty() ? Frame : std::string(Part_) + " of " + Frame;
}

std::string TReadPlace::ReadError(const std::string& Report) {
  if (Ended_) return {};
  Ended_ = true;
  return "the file ends inside " + Where() + " (" + Report + ")";
}

void TProblems::Add(int64_t Offset, std::string Text) {
  if (Shown_.size() < kShown) Shown_.push_back({Offset, std::move(Text)});
  ++Count_;
}

std::vector<std::string> TProblems::Lines() const {
  std::vector<std::string> L;
  for (const TProblem& P : Shown_) L.push_back(P.Line());
  const int64_t More = Count_ - static_cast<int64_t>(Shown_.size());
  if (More > 0)
    L.push_back("... and " + std::to_string(More) +
                (More == 1 ? " more problem" : " more problems"));
  return L;
}

DamagedFile::DamagedFile(const std::string& Shown, TProblems Problems)
    : Error(Shown + ": damaged scene file (kestrel-host dump shows what it holds):" +
            Lines(Problems.Lines())),
      Problems_(std::move(Problems)) {}

TSceneFile LoadScene(const std::string& Path, DamageRule Damage) {
  if (Path == "-") return LoadScene(stdin, Path, Damage);
  CaptureReportsOnce();
  const std::string Shown = ShownPath(Path);
  std::unique_ptr<char[]> Buffer;  // outlives File
  const UniqueFile File(std::fopen(Path.c_str(), "rb"));
  if (!File) throw Error(Shown + ": cannot open: " + Errno(errno));
  Buffer = GiveLargeBuffer(File.get());
  struct stat St {};
  if (::fstat(fileno(File.get()), &St) != 0) throw Error(Shown + ": cannot open: " + Errno(errno));
  if (!S_ISREG(St.st_mode)) throw Error(Shown + ": not a regular file");
  if (St.st_size == 0) throw Error(Shown + ": the file is empty");
  return Load(File.get(), Path, true, static_cast<int64_t>(St.st_size), Damage);
}

TSceneFile LoadScene(std::FILE* Stream, const std::string& Name, DamageRule Damage) {
  CaptureReportsOnce();
  const std::string Shown = ShownPath(Name);
  // A stream is read as it comes, a pipe as well as a file: the loader never trusts a stream
  // of unknown size for more than it delivers. Only a regular file tells positions.
  struct stat St {};
  const int Fd = fileno(Stream);
  const bool Regular = Fd >= 0 && ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode);
  const int First = std::fgetc(Stream);
  if (First == EOF) {
    if (std::ferror(Stream)) throw Error(Shown + ": cannot read: " + Errno(errno));
    throw Error(Shown + ": the file is empty");
  }
  std::ungetc(First, Stream);
  return Load(Stream, Name, Regular, Regular ? static_cast<int64_t>(St.st_size) : -1, Damage);
}

namespace {

void Save(const std::string& Path, const TStoredObj* Root, const std::function<void()>& Meanwhile) {
  CaptureReportsOnce();
  WriteFileWhole(
      Path, LinkRule::Follow,
      [&](std::FILE* File) {
        TProblems Reports;
        int Failed = 0;
        TStoreFile F{File};
        {
          ReportScope Scope(Reports, nullptr, &Failed);
          WriteObject(F, Root);
        }
        // A failed write is told once, with its reason, by WriteFileWhole; the writes after it
        // fail alike and say nothing more.
        if (Failed) {
          errno = Failed;
          return false;
        }
        if (!Reports.Empty()) throw Error(Path + ": cannot write:" + Lines(Reports.Lines()));
        return true;
      },
      Meanwhile);
}

// Destroys Root and gives what it held back to the system at once. A big tree leaves the
// allocator many small free blocks, which it sorts out at the next large allocation or release,
// or at the end of the process: during a save, that is done while the disk is waited for.
void Release(std::unique_ptr<TStoredObj>& Root) {
  Dispose(std::move(Root));
  GiveBackMemory();
}

}  // namespace

void GiveBackMemory() {
  PoolGiveBack();
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void SaveScene(const std::string& Path, const TStoredObj* Root) { Save(Path, Root, {}); }

void SaveScene(const std::string& Path, std::unique_ptr<TStoredObj> Root) {
  const TStoredObj* Written = Root.get();
  try {
    Save(Path, Written, [&Root] { Release(Root); });
  } catch (...) {
    Dispose(std::move(Root));
    throw;
  }
}

}  // namespace kestrel
