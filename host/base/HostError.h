// The failures that end a command of the host.
#pragma once

#include <stdexcept>

namespace kestrel {

// A failure that ends the command: the message (UTF-8) is printed and the host exits with 1.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request that cannot be carried out as given: exit 2.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

}  // namespace kestrel
