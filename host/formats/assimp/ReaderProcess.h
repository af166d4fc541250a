// SPDX-License-Identifier: Apache-2.0
// Running the model reader (ReaderMain.cpp) in a process of its own and taking its answer.
#pragma once

#include <cstddef>
#include <string>

#include "host/formats/assimp/ImportCaps.h"
#include "host/formats/assimp/ModelGraph.h"

namespace kestrel {

struct TReaderLimits {
  int Seconds = 10;                                // wall time (CPU time: a second more)
  std::size_t MemoryBytes = std::size_t{1} << 30;  // address space
  bool AnyFormat = false;                          // let every reader Assimp has run
  std::size_t MaxNodes = TImportCaps().Nodes;      // told to the reader (ReadModel)
};

// Where the reader program is looked for, in this order: the environment variable
// KESTREL_MODEL_READER when set and not empty; kestrel-model-reader in the directory of the
// running program; the installed one, at the place the installation gives it relative to the
// program's; the one of the build tree the program was built in.
std::string FindModelReader();

// Reads the model at Model through the reader program Reader, run with Limits and confined to
// the model's folder, and gives the checked result. Throws HostError naming the model: when
// it is not a regular file, when the reader refuses it (its reason), when the reader stops
// otherwise than by answering ("the model reader stopped (SIGSEGV)", a limit, the time), and
// when its answer is damaged. Nothing of a failed reading is given.
TModelGraph ReadModelIsolated(const std::string& Model, const std::string& Reader,
                              const TReaderLimits& Limits);

}  // namespace kestrel
