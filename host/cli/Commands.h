// The commands of kestrel-host whose code lives in this room; the others are declared by their
// rooms (PlayCommand in play, RenderCommand in render, ExportCommand and ImportCommand in
// formats). Host.cpp parses the command line and calls them. Each writes its data to standard
// output, gives the exit code, and throws HostError (exit 1) or UsageError (exit 2) naming what
// failed; the caller checks standard output once a command is done (CheckStandardOutput).
#pragma once

#include <string>

#include "host/base/HostError.h"
#include "host/files/HostPlugin.h"

namespace kestrel {

// Writes the demo scene into Dir, plays it and renders its frames and a contact sheet.
int DemoCommand(const TPlugin& Plugin, const std::string& Dir);
// Shows every frame, field, offset and problem of the stored file in Path ("-": standard input).
int DumpCommand(const TPlugin& Plugin, const std::string& Path, bool AsJson);
// Loads In and saves it to Out (WriteSceneFile); "-" for either is standard input or output.
int ResaveCommand(const std::string& In, const std::string& Out);

}  // namespace kestrel
