// SPDX-License-Identifier: Apache-2.0
// A test program's environment for tests of the host's rooms in their own process.
#pragma once

#include <gtest/gtest.h>

#include "HostRegistry.h"
#include "sdk/SceneFile.h"

namespace kestrel::test {

// The host's registry for the whole program, the reports captured rather than written to a
// log: add it with ::testing::AddGlobalTestEnvironment(new HostRegistryEnvironment).
class HostRegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseHostRegistry();
    CaptureReports("");
  }
};

}  // namespace kestrel::test
