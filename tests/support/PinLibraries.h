// SPDX-License-Identifier: Apache-2.0
// Sanitizer builds: keeps libraries mapped until the process ends, so the leak checker can name
// the allocations of those that would be unloaded before it runs.
#pragma once

namespace kestrel::test {

// Marks every library loaded now as never to be unloaded. Mesa's GLX driver goes with the X
// display when the QApplication does; its allocations that outlive it would be reported from
// "<unknown module>", which no suppression can name.
void PinLoadedLibraries();

}  // namespace kestrel::test
