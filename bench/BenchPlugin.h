// SPDX-License-Identifier: Apache-2.0
// The real libkestrel.so for benchmarks that run the host's rooms in their own process: the
// host's registry set up, its reports captured, the plug-in opened once, on first use.
#pragma once

#include "Core.h"
#include "Scene3D.h"
#include "sdk/Plugin.h"
#include "sdk/SceneFile.h"

// Throws HostError when the plug-in cannot be opened; a benchmark's main calls it first, so
// that a broken build says so before any measurement.
inline const kestrel::TPlugin& BenchPlugin() {
  static const kestrel::TPlugin P = [] {
    RegisterCoreClasses();
    RegisterSceneClasses();
    kestrel::CaptureReports("");
    return kestrel::OpenPlugin(KESTREL_PLUGIN_SO);
  }();
  return P;
}
