// SPDX-License-Identifier: Apache-2.0
// Reading a model through Assimp into the plain form the host takes (ModelGraph.h). This is
// the model reader's work; the host runs it only in the isolated reader program
// (ReaderMain.cpp), never in its own process.
#pragma once

#include <cstddef>
#include <string>

#include "host/formats/assimp/ModelWire.h"

namespace kestrel {

// Reads the model Name in the directory Dir ("" for the current one). Files the model refers
// to are opened only when they lie inside Dir (no absolute names, no ".." steps), and only
// when they are regular files; a refused reference reads as a missing file. Unless AnyFormat,
// only the readers of kSupportedFormats run, and a name whose ending belongs to another reader
// is refused saying so. A glTF model whose nodes stand for more than MaxNodes once the shared
// ones are repeated is refused before Assimp repeats them. Gives the model or the refusal;
// std::bad_alloc passes through, also when Assimp reports it as a failed reading.
TReaderAnswer ReadModel(const std::string& Dir, const std::string& Name, bool AnyFormat,
                        std::size_t MaxNodes);

}  // namespace kestrel
