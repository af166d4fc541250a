// SPDX-License-Identifier: Apache-2.0
// What the parts of the host API share among themselves; not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace kestrel {

// Makes the path's stored form known in this module by its class name, for the walks of paths
// and of files, unless a form of that name is known already (Path.cpp).
void KnowPathForm();

// CaptureReports(""), unless CaptureReports was called before (SceneFile.cpp).
void CaptureReportsOnce();

// The buffer of the streams that the host API opens on whole files. stdio's own is a block of
// the file system (4 KiB): a scene of 38 MB then costs some 9,000 system calls each way, which
// is much of what a load or a save spends in the kernel.
inline constexpr std::size_t kFileBuffer = 64 * 1024;

// Gives Stream, opened and not yet read or written, a buffer of kFileBuffer bytes: keep the
// result until Stream is closed. Null when Stream keeps its own.
inline std::unique_ptr<char[]> GiveLargeBuffer(std::FILE* Stream) {
  auto Buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
  if (std::setvbuf(Stream, Buffer.get(), _IOFBF, kFileBuffer) != 0) return nullptr;
  return Buffer;
}

}  // namespace kestrel
