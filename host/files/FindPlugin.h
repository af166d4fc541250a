// SPDX-License-Identifier: Apache-2.0
// Where kestrel-host finds the mover plug-in it opens (OpenPlugin, sdk/Plugin.h).
#pragma once

#include <string>

namespace kestrel {

// Where the plug-in is looked for, in this order: Explicit (the --plugin option) when not
// empty; the environment variable KESTREL_PLUGIN when set and not empty; libkestrel.so in the
// directory of the running program; the installed library, at the place the installation
// gives it relative to the program's (../lib/kestrel/libkestrel.so from bin/, say); the
// library of the build tree the program was built in. Gives the first of the last three that
// exists, or the one beside the program.
std::string FindPlugin(const std::string& Explicit);

// FindPlugin's order after --plugin, in the words --help, the manual page, README.md and
// docs/cli.md tell it (a test holds the documents to it).
inline constexpr const char* kPluginSearchOrder =
    "$KESTREL_PLUGIN, else libkestrel.so beside the program, else the installed one, else the "
    "one built with it";

}  // namespace kestrel
