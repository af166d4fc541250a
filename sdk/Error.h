// SPDX-License-Identifier: Apache-2.0
// What the host API throws.
#pragma once

#include <stdexcept>

#include "Cxx20.h"

namespace kestrel {

// A failure of the host API (a plug-in that cannot be opened, a file that cannot be read or
// written, a damaged scene refused, a path that cannot be made). what() is one line or more
// of UTF-8 that names what failed and why, ready to be shown to the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrel
