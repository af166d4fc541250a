// Finding and opening the mover plug-in, and linking its path class into the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Core.h"
#include "Kestrel.h"
#include "host/base/HostError.h"

namespace kestrel {

// Where the plug-in is looked for, in this order: Explicit (the --plugin option) when not
// empty; the environment variable KESTREL_PLUGIN when set and not empty; libkestrel.so in the
// directory of the running program; the installed library, at the place the installation
// gives it relative to the program's (../lib/kestrel/libkestrel.so from bin/, say); the
// library of the build tree the program was built in. Gives the first of the last three that
// exists, or the one beside the program.
std::string FindPlugin(const std::string& Explicit);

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

// Opens the library at Path with dlopen, resolves GetName, GetMoverKind, GetStoredRec and
// MoverDialog by name, refuses a library that lacks one (naming it), and links the record of
// GetStoredRec into this module's registry. Throws HostError naming the library on failure.
// Call once.
//
// The library reports its own errors (a path whose control points cannot be read, say) through
// its own error settings. Before loading it, the host points its error log at an anonymous
// file of this process (no file appears anywhere) and turns its error box off, so that each of
// its reports reaches the user once, through this module's ReportError (TakePluginReports).
TPlugin OpenPlugin(const std::string& Path);

// The messages (Windows-1251) that the plug-in reported since the last call, in order; empty
// before OpenPlugin. What was taken is dropped from the log, which so stays small.
std::vector<std::string> TakePluginReports();

// Whether this module's registry makes objects of Class by the plug-in's record: their
// payload is read by the plug-in's code, and its reports are the plug-in's.
bool MadeByPlugin(std::string_view Class);

}  // namespace kestrel
