// SPDX-License-Identifier: Apache-2.0
// The registry of a host, for tests that read and write scenes in their own process: every
// core and scene class and the plug-in's "TPath" (its record linked in, no libkestrel.so
// opened).
#pragma once

#include "Core.h"
#include "FrmPath.h"
#include "Scene3D.h"

namespace kestrel::test {

// Registers once per program, however often it is called.
inline bool UseHostRegistry() {
  static const bool Done = [] {
    RegisterCoreClasses();
    RegisterSceneClasses();
    RegisterStoredClass(PathRec);
    return true;
  }();
  return Done;
}

}  // namespace kestrel::test
