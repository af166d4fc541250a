/*
 * Loads and saves scene files while gathering the core's error messages. The core's error box is a
 * plain function, so the current destination is kept in the file-wide Sink, which a ReportScope
 * sets for the length of one ReadObject or WriteObject call. ReadSceneFile parses the object and
 * separately walks the same bytes, leaving damage recorded in the result; ReadWholeSceneFile turns
 * that damage into an exception, and SceneOf then checks the types inside. CaptureReports has to
 * run before the first load or save, or the messages do not reach Sink.
 */
#include "SceneFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "HostPlugin.h"
#include "OutputFiles.h"
#include "Printable.h"

namespace kestrel {
namespace {

// Larger files are refused before they are read: a scene of this host is far smaller, and the
// walk keeps the whole file in memory.
constexpr int64_t kMaxFileSize = int64_t{1} << 30;

// Where reports go while a load or save runs; outside one they go to Outside, else to
// standard error.
std::vector<std::string>* Sink = nullptr;
ErrorBoxFn Outside = nullptr;

// Messages come in as Windows-1251. The sink and standard error get them as UTF-8, while Outside
// gets them unchanged.
void CollectReport(const std::string& Message) {
  if (Sink) {
    Sink->push_back(Cp1251ToUtf8(Message));
  } else if (Outside) {
    Outside(Message);
  } else {
    std::cerr << "kestrel-host: " << Cp1251ToUtf8(Message) << '\n' << std::flush;
  }
}

// Collects the reports of one load or save for as long as it lives.
class ReportScope {
 public:
  // The previous sink is remembered, not assumed null, so scopes may nest: when an inner one ends,
  // reports go to the outer list again. Into must outlive the scope.
  explicit ReportScope(std::vector<std::string>& Into) : Saved_(Sink) { Sink = &Into; }
  ~ReportScope() { Sink = Saved_; }
  // A copy would put Sink back a second time, at the wrong moment.
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;

 private:
  std::vector<std::string>* Saved_;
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

}  // namespace

void CaptureReports(const std::string& LogPath) {
  LogErrorsToFile = !LogPath.empty();
  if (LogErrorsToFile) ErrorLogName = LogPath;
  // The box must be on even though nothing may be shown, because it is the way messages reach
  // CollectReport.
  ShowErrorBox = true;
  SetErrorBox(CollectReport);
}

void ReportOutsideTo(ErrorBoxFn Box) { Outside = Box; }

std::vector<std::string> TSceneFile::Problems() const {
  std::vector<std::string> P = Reports;
  for (const WalkProblem& W : Walk.Problems)
    P.push_back("at byte " + std::to_string(W.Offset) + ": " + W.Text);
  if (Trailing > 0) {
    // With a Size of 1000 and a Trailing of 60, the line says that 60 bytes follow the object,
    // from byte 940.
    P.push_back(std::to_string(Trailing) + " bytes follow the object, from byte " +
                std::to_string(Size - Trailing));
  }
  return P;
}

namespace {

// Standard input whole, in steps, up to the bound of a file: a stream of unknown size is never
// trusted for more than it delivers.
std::vector<uint8_t> ReadStandardInput() {
  std::vector<uint8_t> Bytes;
  constexpr std::size_t kStep = std::size_t{1} << 16;
  for (;;) {
    const std::size_t Had = Bytes.size();
    // The buffer grows by a full step before the read and is cut back to what arrived, so
    // Bytes.size() is the count of bytes read so far.
    Bytes.resize(Had + kStep);
    const std::size_t Got = std::fread(Bytes.data() + Had, 1, kStep, stdin);
    Bytes.resize(Had + Got);
    // Checked after each step, so memory goes at most one step past the bound before the input is
    // refused.
    if (Bytes.size() > static_cast<std::size_t>(kMaxFileSize))
      throw HostError("standard input: too large for a scene file");
    // fread returns less than asked only at the end or on an error, and ferror below tells the two
    // apart. An input of 100000 bytes takes two reads, 65536 and then 34464; one of exactly 65536
    // needs a second read that gets 0.
    if (Got < kStep) break;
  }
  if (std::ferror(stdin))
    throw HostError("standard input: cannot read: " + Errno(errno ? errno : EIO));
  return Bytes;
}

}  // namespace

TSceneFile ReadSceneFile(const std::string& Path) {
  TSceneFile R;
  R.Path = Path;
  std::vector<uint8_t> Bytes;
  UniqueFile File;
  if (Path == "-") {
    Bytes = ReadStandardInput();
    if (Bytes.empty()) throw HostError("standard input: the file is empty");
    R.Size = static_cast<int64_t>(Bytes.size());
    // The stream reads straight from Bytes, so Bytes must not be resized while File is open. It is
    // declared before File and therefore destroyed after it.
    File.reset(::fmemopen(Bytes.data(), Bytes.size(), "rb"));
    if (!File) throw HostError("standard input: cannot read: " + Errno(errno));
  } else {
    struct stat St {};
    // The type is checked before opening, since opening a named pipe for reading can block until a
    // writer appears.
    if (::stat(Path.c_str(), &St) != 0) throw HostError(Path + ": cannot open: " + Errno(errno));
    if (!S_ISREG(St.st_mode)) throw HostError(Path + ": not a regular file");
    File.reset(std::fopen(Path.c_str(), "rb"));
    if (!File) throw HostError(Path + ": cannot open: " + Errno(errno));
    R.Size = static_cast<int64_t>(St.st_size);
    if (R.Size == 0) throw HostError(Path + ": the file is empty");
    // The size is tested before it is used to allocate the buffer.
    if (R.Size > kMaxFileSize) throw HostError(Path + ": too large for a scene file");

    Bytes.resize(static_cast<std::size_t>(R.Size));
    // A file that shrank after stat gives a short read that may set no errno; EIO then stands in,
    // so the message still names an error.
    if (std::fread(Bytes.data(), 1, Bytes.size(), File.get()) != Bytes.size() ||
        std::ferror(File.get())) {
      throw HostError(Path + ": cannot read: " + Errno(errno ? errno : EIO));
    }
    // The read above left the position at the end, and ReadObject has to start at byte 0.
    std::rewind(File.get());
  }

  TStoreFile F{File.get()};
  {
    // The scope covers the parsing alone, so R.Reports holds just the messages of this load.
    ReportScope Scope(R.Reports);
    R.Root = ReadObject(F);
  }
  const int64_t End = ftello(File.get());
  // Where ReadObject stopped marks the end of the root frame: stopping at 940 of 1000 bytes leaves
  // 60. A failed ftello (-1) counts as no trailing bytes.
  R.Trailing = End >= 0 && End < R.Size ? R.Size - End : 0;
  // The walk works on the raw bytes and needs from the registry only whether a class name is
  // known.
  R.Walk =
      WalkFrames(Bytes, [](std::string_view Name) { return FindStoredClass(Name) != nullptr; });
  return R;
}

TSceneFile ReadWholeSceneFile(const std::string& Path) {
  TSceneFile R = ReadSceneFile(Path);
  if (R.Damaged()) {
    throw HostError(
        ShownPath(Path) +
        ": damaged scene file (kestrel-host dump shows what it holds):" + Lines(R.Problems()));
  }
  return R;
}

// The pointers in the view are borrowed from File.Root and are good only as long as that object
// lives.
TSceneView SceneOf(const TSceneFile& File) {
  TSceneView V;
  V.Scene = dynamic_cast<TScene*>(File.Root.get());
  V.Objects = V.Scene ? dynamic_cast<TContainer*>(V.Scene->First.get()) : nullptr;
  if (!V.Objects) {
    throw HostError(ShownPath(File.Path) + ": not a scene: it holds " + Describe(File.Root.get()) +
                    ", where a TScene whose First is a TContainer was expected");
  }
  // A missing camera is accepted and leaves Camera null; an object of another class in that place
  // is an error.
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
      // Describe calls itself for the unexpected part; a null First ends up as "nothing (a null
      // frame)".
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
    std::vector<std::string> Reports;
    TStoreFile F{File};
    {
      ReportScope Scope(Reports);
      WriteObject(F, Root);
    }
    // Thrown from inside the callback, before it reports success, so a save with reports is not
    // taken as a finished file.
    if (!Reports.empty()) throw HostError(Path + ": cannot write:" + Lines(Reports));
    return true;
  });
}

}  // namespace kestrel
