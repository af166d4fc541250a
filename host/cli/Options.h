// SPDX-License-Identifier: Apache-2.0
// Checks of option values that several commands share. Each says what is wrong with a value in
// the words of the GNU tools ("'abc' is not a number"); CLI11 puts the option's name in front.
// They have no description of their own, so that --help shows only the option's value name
// (type_name, as "--frames N").
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// A finite single, read as ParseFloat reads it.
CLI::Validator FiniteFloat();

// A whole number from Min to Max.
CLI::Validator WholeNumber(int64_t Min, int64_t Max);

// One of Words, as written.
CLI::Validator OneOf(std::vector<std::string> Words);

// The value as the messages quote it: 'abc'.
std::string Quoted(const std::string& Value);

}  // namespace kestrel
