// SPDX-License-Identifier: Apache-2.0
// Scene files (.k3d): one framed stored object, normally a TScene whose First is a TContainer of
// scene objects and whose Second is a TCamera. The bytes are exactly what WriteObject writes for
// the root, with nothing before or after it.
//
//   kestrel::OpenPlugin(Path);                               // Plugin.h: once, at the start
//   kestrel::TSceneFile File = kestrel::LoadScene("a.k3d");  // throws DamagedFile if damaged
//   ...
//   kestrel::SaveScene("a.k3d", File.Root.get());            // whole or not at all
//
// The reports of this module's core are collected here, not logged or shown: from the first
// call of OpenPlugin, LoadScene or SaveScene (or of CaptureReports, which chooses a log) each
// load or save hands back the problems that arrived during it, and the plug-in's own reports
// (it reads a path's control points with its own code) are read back from it and told with
// them, each once, in file order. Nothing is written to an error log unless one is asked for.
//
// Path "-" is standard input for a load and standard output for a save, as on a command line.
// Call these on the thread that uses the scene, as every call of the object model. Loads and
// saves of different scenes may run on several threads at once, once OpenPlugin and
// CaptureReports have returned: each collects the problems of its own file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Core.h"
#include "Error.h"
#include "Stored.h"

namespace kestrel {

// Makes this module's ReportError collect every message for the load or save in progress
// instead of showing it. LogPath, when not empty, is also appended to (the core's error log:
// one Windows-1251 line per message); otherwise nothing is logged to a file. OpenPlugin,
// LoadScene and SaveScene call CaptureReports("") when it was not called before them.
void CaptureReports(const std::string& LogPath);

// Appends Message (Windows-1251) to the error log when CaptureReports was given one, and tells
// it nobody: for a report already told in another way (by a walk of a file, say).
void LogReport(const std::string& Message);

// Where the messages that arrive outside a load or save go: Box gets them (Windows-1251), or,
// while Box is null as at the start, standard error does, in UTF-8, after the program's name.
void ReportOutsideTo(ErrorBoxFn Box);

// One problem of a file.
struct TProblem {
  int64_t Offset = -1;       // the byte of the file it was met at; -1 when that cannot be known
  std::string Text;          // UTF-8, one line
  std::string Line() const;  // "at byte N: Text", or Text alone without an offset
};

// The problems of a file: the first kShown kept whole, the others counted, so that a flood of
// damage costs neither memory nor the user's screen.
class TProblems {
 public:
  static constexpr std::size_t kShown = 20;

  void Add(int64_t Offset, std::string Text);
  void Add(std::string Text) { Add(-1, std::move(Text)); }  // a problem met at no known byte
  int64_t Count() const { return Count_; }
  bool Empty() const { return Count_ == 0; }
  const std::vector<TProblem>& Shown() const { return Shown_; }
  // The lines of the problems kept, then "... and N more problems" when some were only counted.
  std::vector<std::string> Lines() const;

 private:
  std::vector<TProblem> Shown_;
  int64_t Count_ = 0;
};

// Where the reading of a file stands, for telling a file that ends too soon as one problem,
// in the same words whoever reads it: a load (the events of ReadObjectObserved) or a walk
// (WalkObject). It names the innermost frame that Host's loader reads and the part of it read
// last; a frame whose payload another module reads (a path, read by the plug-in) is named as a
// whole, whatever inside it was being read.
class TReadPlace : public WalkHandler {
 public:
  explicit TReadPlace(ModuleId Host = 0) : Host_(Host) {}

  void BeginFrame(const FrameEvent& E) override;
  void EndFrame(const FrameEvent& E, int64_t End) override;
  void Field(const FieldEvent& E) override { Read(E.Owner); }
  void BeginArray(const ArrayEvent&) override { Read("the items"); }
  void BeginSlots(const SlotsEvent&) override { Read("the slots"); }

  // "the file", "the TPath at byte 80", "placement of the TLight at byte 28".
  std::string Where() const;
  // The problem a read error is, Report its text (UTF-8): "the file ends inside WHERE
  // (REPORT)" the first time; empty after that, since every read after the end fails alike.
  std::string ReadError(const std::string& Report);

 private:
  void Read(std::string_view Part);

  struct TFrame {
    int64_t Offset;
    // As stored (Windows-1251), empty for a null frame: the reader keeps the name while the
    // frame is open, and it is converted only when a problem is told.
    std::string_view Class;
    bool OwnPayload;  // Host's code reads its payload
  };
  ModuleId Host_;
  std::vector<TFrame> Frames_;
  int Inner_ = 0;          // frames open inside one whose payload another module reads
  std::string_view Part_;  // the part of the innermost frame read last
  bool Ended_ = false;
};

struct TSceneFile {
  std::string Path;                  // as given
  int64_t Size = 0;                  // bytes in the file; -1 for a pipe
  std::unique_ptr<TStoredObj> Root;  // what ReadObject made of it; may be null
  // Every problem met in the one pass that read it, in file order, each told once and with
  // the byte it was met at: the loader's reports (this module's and the plug-in's own), and the
  // bytes after the root frame, which no loader looks at.
  TProblems Problems;
  int64_t End = 0;       // the first byte after the root frame; -1 for a pipe
  int64_t Trailing = 0;  // bytes after it

  bool Damaged() const { return !Problems.Empty(); }
};

// How a load takes a damaged file.
enum class DamageRule {
  Refuse,             // throws DamagedFile
  ReadAsFarAsItGoes,  // gives what the loader made of it, with its Problems
};

// A file refused for its damage. what() names the file and lists the problems (the first
// TProblems::kShown, and how many more).
class DamagedFile : public Error {
 public:
  DamagedFile(const std::string& Shown, TProblems Problems);
  const TProblems& Problems() const { return Problems_; }

 private:
  TProblems Problems_;
};

// Reads the scene file at Path ("-": standard input, a pipe as well as a file) in one pass,
// straight from the stream (nothing is buffered whole), and learns of its damage in the same
// pass. A damaged file is refused (DamagedFile) unless Damage says to read it as far as it goes.
// Throws Error naming the file when it cannot be opened or read, is not a regular file, or is
// empty. From a pipe, Size and End are -1 and problems carry no offsets.
TSceneFile LoadScene(const std::string& Path, DamageRule Damage = DamageRule::Refuse);

// The same from Stream, from where it stands, to where the root frame ends; the stream is not
// closed. Name stands for it in messages and in the result's Path.
TSceneFile LoadScene(std::FILE* Stream, const std::string& Name,
                     DamageRule Damage = DamageRule::Refuse);

// Writes Root framed to Path ("-": standard output) through WriteFileWhole (OutputFiles.h):
// Path is replaced whole or left untouched; a symbolic link is followed and stays; an existing
// file keeps its mode. Throws Error naming the file on failure, once: a failed write with the
// system's reason, any other report of the core during the save with its text.
void SaveScene(const std::string& Path, const TStoredObj* Root);

// SaveScene for a caller that is done with the scene: Root is destroyed (with Dispose) on the
// calling thread once it was written, while the file is synced to disk and put in place, so
// that the two overlap instead of one waiting for the other (WriteFileWhole's Meanwhile). Root
// is gone however the save ends.
//   kestrel::SaveScene("b.k3d", std::move(File.Root));
void SaveScene(const std::string& Path, std::unique_ptr<TStoredObj> Root);

// Gives back to the system what this module keeps for the next load once a scene is gone: the
// pages of the core's emptied slabs (up to 8 MiB) and what the C library's allocator holds free.
// For a program done with scenes for a while, before work of another kind (an export, once it
// has taken what it needs of the scene); SaveScene with the scene given does it itself.
void GiveBackMemory();

}  // namespace kestrel
