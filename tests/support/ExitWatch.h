// SPDX-License-Identifier: Apache-2.0
// For test programs whose tests are done: a process that then does not end shows where it
// waits, and ends with its tests' result, instead of running into ctest's timeout.
#pragma once

namespace kestrel::test {

// Unless the process has ended Seconds from now, prints every thread's stack to standard
// error (through gdb, where it is installed) and ends the process with Code. Sanitizer builds
// check for leaks first, at once, so that what is left to run is only the program's teardown.
void EndWithin(int Seconds, int Code);

}  // namespace kestrel::test
