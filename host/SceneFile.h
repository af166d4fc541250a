// The host's scene file (.k3d): one framed stored object, normally a TScene whose First is a
// TContainer of scene objects and whose Second is a TCamera. The bytes are exactly what
// WriteObject writes for the root, with nothing before or after it.
//
// Errors of the core while a file is read or written are collected here, not logged or shown:
// the host calls CaptureReports once at its start, and each load or save hands back the
// messages that arrived during it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core.h"
#include "FrameWalk.h"
#include "Scene3D.h"

namespace kestrel {

// Makes this module's ReportError collect every message for the load or save in progress
// instead of showing it. LogPath, when not empty, is also appended to (the core's error log:
// one Windows-1251 line per message); otherwise nothing is logged to a file.
void CaptureReports(const std::string& LogPath);

// Where the messages that arrive outside a load or save go: Box gets them (Windows-1251), or,
// while Box is null as at the start, standard error does, in UTF-8. The viewer shows them in
// message boxes.
void ReportOutsideTo(ErrorBoxFn Box);

struct TSceneFile {
  std::string Path;
  int64_t Size = 0;                  // bytes in the file
  std::unique_ptr<TStoredObj> Root;  // what ReadObject made of it; may be null
  std::vector<std::string> Reports;  // the loader's messages, UTF-8, in order
  WalkResult Walk;                   // the same bytes walked frame by frame
  int64_t Trailing = 0;              // bytes after the root frame

  // Whether anything went wrong: a report, damage seen in the walk, or bytes after the frame.
  bool Damaged() const { return !Reports.empty() || !Walk.Problems.empty() || Trailing > 0; }
  // One line per problem, for a user: the loader's reports, then the walk's, then the tail.
  std::vector<std::string> Problems() const;
};

// Reads Path ("-": standard input, read whole up to the size a file may have). Throws HostError
// naming the file when it cannot be opened or read, is not a regular file, or is empty; a damaged
// file is read as far as it goes (see Damaged).
TSceneFile ReadSceneFile(const std::string& Path);

// Reads Path and requires it whole: throws HostError naming the file and listing its problems
// when it is damaged.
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
