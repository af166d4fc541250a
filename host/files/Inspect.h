// SPDX-License-Identifier: Apache-2.0
// The inspector behind dump: a handler of the stored-form walk that writes what a file holds,
// frame by frame and field by field, as the walk goes, as indented text or as JSON. Memory is
// bounded by the nesting depth of the file, not by its size: problems and normalised fields are
// spooled to an anonymous temporary file and written after the tree.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/Plugin.h"

namespace kestrel {

// How dump writes what a file holds: as text, or as JSON in lines (the outer object's members
// and every frame begin a line; the default) or indented by two at every level.
enum class DumpFormat : uint8_t { Text, Json, IndentedJson };

struct TDumpSummary {
  int64_t Size = 0;        // bytes in the file
  int64_t End = 0;         // the first byte after the root frame
  int64_t Problems = 0;    // problems found (the loader's reports and the trailing bytes)
  std::string FirstLines;  // the first TProblems::kShown of them, one per line, and the count
};

// Walks the file at Path once, frame by frame as the host's ReadObject reads it (a path's
// payload by the plug-in's classes), and writes to Out:
//  text: "file:", "plugin:", then the tree, one field per line; each frame opens with
//        "@OFFSET.. CLASS" and closes with "@OFFSET..END CLASS" (a frame without fields takes
//        one line); then "holds:", the loader's "errors:", the "problems:" with their offsets,
//        the "normalised:" fields (read without a report, but not as they were stored: a
//        negative length read as empty) and "trailing:".
//  json: {"file", "size", "plugin", "root", "holds", "errors", "problems", "normalised",
//        "trailing"}; every frame is {"offset", "class" (null for a null frame), ["note"],
//        fields..., "end"}, an owned object a frame of its own, a field the file did not
//        deliver null.
// Throws HostError naming the file when it cannot be opened, is not a regular file or is empty.
TDumpSummary DumpFile(const TPlugin& Plugin, const std::string& Path, DumpFormat Format,
                      std::ostream& Out);

// The problems of the file at Path, each once, in Russian (UTF-8), as a user is told them: the
// object met at (its name, class and slot, and the field of its owner that holds it), the field
// of it, what went wrong and the byte. A report that repeats in one object (every field after
// a cut) is one line, with how many more times it came. Empty for a whole file. Walks the file
// as DumpFile does; throws HostError naming it when it cannot be opened.
std::vector<std::string> NamedProblems(const TPlugin& Plugin, const std::string& Path);

}  // namespace kestrel
