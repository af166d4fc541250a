// SPDX-License-Identifier: Apache-2.0
// Text from a file, and paths, as the host shows them on a terminal and in messages.
#pragma once

#include <string>
#include <string_view>

#include "Core.h"

namespace kestrel {

// Windows-1251 text from a file (a name), fit for one line of a terminal: escaped by the rule of
// the core's messages (PrintableName: control characters and "\" as \xNN, nothing cut), then
// UTF-8.
inline std::string ShownText(std::string_view Cp1251) {
  return Cp1251ToUtf8(PrintableName(Cp1251, std::string::npos));
}

// UTF-8 text that came from a file (already converted) or from outside, escaped the same way.
inline std::string ShownUtf8(std::string_view Utf8) {
  return PrintableName(Utf8, std::string::npos);
}

// A path as messages show it: "standard input" for "-", else escaped as ShownText does.
inline std::string ShownPath(const std::string& Path) {
  return Path == "-" ? std::string("standard input") : ShownUtf8(Path);
}

}  // namespace kestrel
