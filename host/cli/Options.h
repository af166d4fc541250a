// SPDX-License-Identifier: Apache-2.0
// Checks of option values that several commands share.
#pragma once

#include <CLI/CLI.hpp>

namespace kestrel {

// A finite single ("FLOAT"), read as ParseFloat reads it.
CLI::Validator FloatValidator();

}  // namespace kestrel
