// SPDX-License-Identifier: Apache-2.0
// What the model reader does to itself before it reads a byte of the model, on top of the
// limits the host set on it (ReaderProcess.cpp). docs/robustness.md says what each layer stops.
#pragma once

#include <string>

namespace kestrel {

// Which layers are on.
struct TConfinement {
  int LandlockAbi = 0;  // 0: the kernel has no Landlock, the system-call filter stands alone
};

// Confines this process for good: no new privileges; where the kernel has Landlock, no file
// but those beneath the directory DirFd reads (read only, nothing else: no writes, no TCP, no
// signals or abstract sockets out of the process); a system-call filter that lets through only
// reading, memory, and writes to standard output and error, and ends the process with SIGSYS
// on any other call. Throws std::runtime_error when the filter cannot be set.
TConfinement ConfineToReading(int DirFd);

}  // namespace kestrel
