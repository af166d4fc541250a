// SPDX-License-Identifier: Apache-2.0
// The failure that ends a command of the host.
#pragma once

#include "sdk/Error.h"

namespace kestrel {

// A failure that ends the command: the message (UTF-8) is printed and the host exits with 1, as
// for every failure of the host API.
class HostError : public Error {
 public:
  using Error::Error;
};

}  // namespace kestrel
