// The failure that ends a command of the host.
#pragma once

#include <stdexcept>

namespace kestrel {

// A failure that ends the command: the message (UTF-8) is printed and the host exits with 1.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrel
