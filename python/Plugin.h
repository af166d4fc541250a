// SPDX-License-Identifier: Apache-2.0
// The mover plug-in as the module uses it: found as kestrel-host finds it, opened once, on the
// first call that needs it (a scene that is loaded, a path that is made), or named by
// kestrel.load_plugin before that.
#pragma once

#include <string>

#include "Core.h"

namespace kestrel::python {

// Where the plug-in is looked for, in this order: the environment variable KESTREL_PLUGIN when
// set and not empty; libkestrel.so in the directory of this module; the installed library, at
// the place the installation gives it relative to the module's directory; the library of the
// build tree the module was built in. Gives the first of the last three that exists, or the
// one beside the module.
std::string FindPlugin();

// Opens the plug-in at Path and links its path class into the module's registry. Raises
// kestrel.Error naming the library when it cannot be used, and when another plug-in is already
// open (a process keeps the one it opened). Opening the one already open does nothing.
void LoadPlugin(const std::string& Path);

// The record of the plug-in's path class, the plug-in opened from FindPlugin first if none is.
const TStoredRec& PathRecord();

// The path of the plug-in in use, empty while none is open.
std::string PluginPath();

}  // namespace kestrel::python
