// SPDX-License-Identifier: Apache-2.0
#include "host/cli/Options.h"

#include <cmath>
#include <optional>
#include <string>

#include "host/base/FloatText.h"

namespace kestrel {

CLI::Validator FloatValidator() {
  return CLI::Validator(
      [](std::string& S) {
        const std::optional<float> V = ParseFloat(S);
        return V && std::isfinite(*V) ? std::string()
                                      : "not a finite number (single precision): " + S;
      },
      "FLOAT");
}

}  // namespace kestrel
