// The host's scene file (.k3d): one framed stored object, normally a TScene whose First is a
// TContainer of scene objects and whose Second is a TCamera. The bytes are exactly what
// WriteObject writes for the root, with nothing before or after it.
//
// Errors of the core while a file is read or written are collected here, not logged or shown:
// the host calls CaptureReports once at its start, and each load or save hands back the
// problems that arrived during it. The plug-in's own reports (it reads a path's control
// points with its own code) are read back from its log and told with the host's (OpenPlugin).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core.h"
#include "Scene3D.h"

namespace kestrel {

// Makes this module's ReportError collect every message for the load or save in progress
// instead of showing it. LogPath, when not empty, is also appended to (the core's error log:
// one Windows-1251 line per message); otherwise nothing is logged to a file.
void CaptureReports(const std::string& LogPath);

// Appends Message (Windows-1251) to the error log when CaptureReports was given one, and tells
// it nobody: for a report already told in another way (dump's).
void LogReport(const std::string& Message);

// Where the messages that arrive outside a load or save go: Box gets them (Windows-1251), or,
// while Box is null as at the start, standard error does, in UTF-8. The viewer shows them in
// message boxes.
void ReportOutsideTo(ErrorBoxFn Box);

// The problems of a file as a command tells them: the first kShown in full, the others
// counted, so that a flood of damage costs neither memory nor the user's screen.
class TProblems {
 public:
  static constexpr std::size_t kShown = 20;

  void Add(std::string Text);  // UTF-8, one line
  int64_t Count() const { return Count_; }
  bool Empty() const { return Count_ == 0; }
  // The lines kept, then "... and N more problems" when some were only counted.
  std::vector<std::string> Lines() const;

 private:
  std::vector<std::string> Shown_;
  int64_t Count_ = 0;
};

struct TSceneFile {
  std::string Path;
  int64_t Size = 0;                  // bytes in the file; -1 for a pipe
  std::unique_ptr<TStoredObj> Root;  // what ReadObject made of it; may be null
  // Every problem met in the one pass that read it, in file order, each told once and with
  // the byte it was met at: the loader's reports (the host's and the plug-in's own, read back
  // from its log), and the bytes after the root frame, which no loader looks at.
  TProblems Problems;
  int64_t End = 0;       // the first byte after the root frame
  int64_t Trailing = 0;  // bytes after it

  bool Damaged() const { return !Problems.Empty(); }
};

// Reads Path ("-": standard input, a pipe as well as a file) in one pass, straight from the
// stream (nothing is buffered whole), and learns of its damage in the same pass. Throws
// HostError naming the file when it cannot be opened or read, is not a regular file, or is
// empty; a damaged file is read as far as it goes (see Damaged). From a pipe, Size and End are
// -1 and problems carry no offsets.
TSceneFile ReadSceneFile(const std::string& Path);

// Reads Path and requires it whole: throws HostError naming the file and listing its problems
// (the first TProblems::kShown, and how many more) when it is damaged.
TSceneFile ReadWholeSceneFile(const std::string& Path);

// The scene of a file, checked: Root must be a TScene whose First is a TContainer; Second may
// be a TCamera or null. Throws HostError saying what the file holds instead.
struct TSceneView {
  TScene* Scene = nullptr;
  TContainer* Objects = nullptr;
  TCamera* Camera = nullptr;  // null when the scene has none
};
TSceneView SceneOf(const TSceneFile& File);

// What a stored object is, in a few words ("a TScene of 2 objects and a camera", "a TLight
// \"lamp\"", "nothing (a null frame)").
std::string Describe(const TStoredObj* Obj);

// Writes Root framed to Path through WriteFileWhole (a link is followed; "-" is standard
// output): Path is replaced whole or left untouched. Throws HostError naming the file on
// failure (including any report of the core during the save).
void WriteSceneFile(const std::string& Path, const TStoredObj* Root);

}  // namespace kestrel
