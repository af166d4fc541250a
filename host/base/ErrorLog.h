// SPDX-License-Identifier: Apache-2.0
// The error log a command appends the loader's messages to (--error-log), checked before the
// command runs.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// The files a command reads and writes, as given on its command line. "-" among Inputs is
// standard input, among Outputs standard output; OutputDirs are folders the command fills.
struct TCommandFiles {
  std::vector<std::string> Inputs = {}, Outputs = {}, OutputDirs = {};
};

// Checks that the log at Path can take the error messages of a command with the files Files,
// before the command runs. The log is refused when it is one of the command's own files (the
// same device and inode, symbolic links followed, "-" by its stream) or lies in one of its output
// folders; when it exists but is not a text log (not a regular file, or bytes no text log
// holds, as every stored scene and image has); and when it cannot be opened for appending.
// Opening does not wait: a FIFO is refused without blocking. A log that was missing is made to
// prove it can be, and removed again, so the command makes it only when it has something to say.
//
// Throws HostError naming Path and the reason.
void CheckErrorLog(const std::string& Path, const TCommandFiles& Files);

}  // namespace kestrel
