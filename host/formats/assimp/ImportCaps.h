// SPDX-License-Identifier: Apache-2.0
// The most a model may make once every shared node stands in the scene as often as the graph
// reaches it: a few kilobytes of shared nodes can stand for 2^40 of them. The defaults keep the
// scene of any model within about a gigabyte. The reader checks the nodes where Assimp would
// repeat them itself (glTF); the host checks all three on what the reader hands over.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel {

struct TImportCaps {
  std::size_t Nodes = 200000;
  std::size_t Vertices = 4000000;  // vertices and facet corners
  std::size_t Keys = 2000000;      // animation keys, and the control points made of them
};

// The message for a cap passed: what was counted, and the option that raises the cap.
inline std::string CapMessage(std::size_t Cap, const char* What, const char* Option) {
  return "the model has more than " + std::to_string(Cap) + " " + What +
         " once its shared parts are repeated (" + Option + " raises the cap)";
}
inline std::string NodeCapMessage(std::size_t Cap) {
  return CapMessage(Cap, "nodes", "--max-nodes");
}

}  // namespace kestrel
