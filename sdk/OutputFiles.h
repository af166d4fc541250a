// SPDX-License-Identifier: Apache-2.0
// Writing files whole: what SaveScene (SceneFile.h) writes scenes with, and what kestrel-host
// writes its images and exports with.
//
// WriteFileWhole writes a file so that it is whole or not there: the new contents are
// written to a temporary file in the destination's folder, flushed and synced, and renamed over
// the destination only when all of it was written, so a failed or interrupted write leaves the
// old file as it was. The temporary is unnamed (O_TMPFILE) where the file system has that, so a
// killed process leaves nothing behind; elsewhere it is ".kestrel-PID-XXXXXX.tmp", removed on
// SIGINT and SIGTERM, and a later write into the same folder removes those of processes that
// no longer run.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "Error.h"

namespace kestrel {

// Whether A and B name the same existing file.
bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B);

// Makes Dir and its parents as needed. Throws Error naming Dir when it cannot be had as a
// directory.
void MakeDirectory(const std::string& Dir);

enum class LinkRule {
  Follow,   // a symbolic link is followed: the file it names is replaced and the link stays
  Replace,  // a symbolic link is itself replaced by the new file; what it names is untouched
};

// Writes a file whole or not at all. Write gets the open stream and puts the contents in it; it
// may throw, and it fails the write by leaving an error on the stream (ferror) or by returning
// false. Path "-" is standard output, written and flushed in place.
//
// The destination must be a regular file or missing: a directory, FIFO, device or socket is
// refused by name. An existing file keeps its permission bits, and its owner and group where
// this process may set them; a new one gets the mode the umask leaves of 0666.
//
// Meanwhile, when given, runs on the calling thread once the contents were written in full,
// while another thread syncs them to disk and renames the file into place: work that need not
// wait for the disk (freeing what was written) overlaps that wait instead of following it. The
// call returns when both are done. It does not run when the write failed before, nor for
// standard output, which is not synced.
//
// Throws Error naming Path when it cannot be written; Path is then as it was.
void WriteFileWhole(const std::string& Path, LinkRule Links,
                    const std::function<bool(std::FILE*)>& Write,
                    const std::function<void()>& Meanwhile = {});

// Flushes standard output (std::cout and stdout) and throws Error, with the reason, when
// what was written to it could not be written: every command that writes data ends with it.
void CheckStandardOutput();

// Makes std::cout write through stdout and keep the reason of its first failed write, which
// CheckStandardOutput then tells (a C++ stream forgets it: a full disk would be told without
// its reason). Call once, at the start of a program, before anything is written.
void KeepStandardOutputFailure();

// What Path is when it exists but is not a regular file ("a directory", "a FIFO", ...), or
// empty for a regular file or none at all. Symbolic links are followed.
std::string NotARegularFile(const std::string& Path);

}  // namespace kestrel
