// SPDX-License-Identifier: Apache-2.0
// Opening the mover plug-in, libkestrel.so, and linking its path class into this module.
//
//   const kestrel::TPlugin& Plugin = kestrel::OpenPlugin(Path);  // once, at the start
//
// After it this module's registry holds the core and scene classes and the plug-in's "TPath"
// record, so ReadObject, CloneObject, LoadScene and MakePath (Path.h) make path movers, each the
// plug-in's own object. The plug-in's reports come back to this module instead of going to a
// file or a box of its own: a load tells them with the file's problems (SceneFile.h), and
// TakePluginReports gives those made outside a load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core.h"
#include "Error.h"
#include "Kestrel.h"

namespace kestrel {

// The opened plug-in. The library stays loaded until the process ends: objects it made (path
// movers inside scenes) and its record, linked into this module's registry, must outlive every
// scene, and unloading a library that brought a GUI toolkit along gains nothing.
struct TPlugin {
  std::string Path;         // as opened
  std::string DisplayName;  // GetName's result, UTF-8
  int32_t MoverKind = 0;
  TStoredRec* PathRec = nullptr;  // linked into this module's registry
  // The route dialog on a scene object's mover slot (the export's contract is in Kestrel.h).
  MoverDialogFn MoverDialog = nullptr;
};

// Opens the library at Path with dlopen and makes it this module's plug-in:
//  - registers the core and scene classes in this module's registry unless they are there;
//  - refuses a file that is no shared library for this machine, or is cut short, before the
//    system loader maps it;
//  - resolves GetName, GetMoverKind, GetStoredRec and MoverDialog by name and refuses a
//    library that lacks one, naming it;
//  - links the record of GetStoredRec into this module's registry, and the path's stored form;
//  - tries the plug-in once on a path of two points, and refuses one that cannot read back a
//    path it wrote (its own classes missing), since it would make every scene look damaged.
// Before the library starts, its error log is pointed at an anonymous file of this process (no
// file appears anywhere) and its error box is turned off, so that each of its reports reaches
// the user once, through this module (CaptureReports, called here unless it was before).
// Throws Error naming the library on failure. Once per process: a later call for the same file
// gives the plug-in opened first, for another file it throws.
const TPlugin& OpenPlugin(const std::string& Path);

// The messages (Windows-1251) that the plug-in reported since the last call, in order; empty
// before OpenPlugin. What was taken is dropped from the log, which so stays small.
std::vector<std::string> TakePluginReports();

// Whether this module's registry makes objects of Class by the plug-in's record: their
// payload is read by the plug-in's code, and its reports are the plug-in's.
bool MadeByPlugin(std::string_view Class);

}  // namespace kestrel
