// SPDX-License-Identifier: Apache-2.0
// For gtest programs whose end runs libraries' teardown with threads of theirs still running: a
// process that then does not end shows where it waits and ends with its tests' result, instead
// of running into ctest's timeout.
#pragma once

namespace kestrel::test {

// From the moment the process begins to end (at exit, the program's tests done): sanitizer
// builds check for leaks at once; should the process not have ended Seconds later, every
// thread's stack goes to standard error (through gdb, where it is installed) and the process
// ends with its tests' result. Calls after the first change nothing.
void WatchTheEnd(int Seconds);

}  // namespace kestrel::test
