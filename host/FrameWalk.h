// A byte-level walk of a stored object, for dump: what a file holds, frame by frame, with the
// offset of every frame, including the parts of a damaged file that a loaded object would
// hide (fields the file ran out before, frames the loader could not follow).
//
// The walk follows the bytes exactly as the loaders do (the core's ReadObject, ReadString and
// arrays, the scene classes, the path mover), so the tree it gives is the one the loader read.
// It reads no bytes outside the given span and allocates only for what is there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"

namespace kestrel {

struct WalkProblem {
  int64_t Offset;    // where in the file
  std::string Text;  // UTF-8
};

struct WalkResult {
  // The root frame. Every frame is a JSON object {"offset", "end", "class", fields...}: "class"
  // is null for a null frame; the stored fields follow under their own names, a field that the
  // file did not deliver in full is null, and an owned object is a frame of its own. A frame
  // whose payload could not be followed carries "note" instead of fields.
  Json Root;
  std::vector<WalkProblem> Problems;  // damage found on the way, in file order
  int64_t End = 0;                    // the first byte after the root frame as read
};

// Whether the host's registry can make an object of this class.
using IsRegisteredFn = std::function<bool(std::string_view)>;

// Walks one framed object from the start of Bytes. HostRegistry answers for the frames the
// host reads; frames inside a path mover are read by the plug-in, whose registry holds the
// core and scene classes.
WalkResult WalkFrames(std::span<const uint8_t> Bytes, const IsRegisteredFn& HostRegistry);

// The tree of WalkFrames as indented text, one field per line, names and values in UTF-8.
std::string WalkText(const Json& Root);

}  // namespace kestrel
