// SPDX-License-Identifier: Apache-2.0
// Singles as text for the terminal, CSV and dump.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The shortest decimal form that reads back as the same single ("0.1", "-2", "1e+30"); "inf",
// "-inf" and "nan" (whatever the sign of the NaN) for the others.
inline std::string FloatText(float V) {
  if (std::isnan(V)) return "nan";
  char Buffer[32];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, V);
  if (Ec != std::errc()) return "nan";
  return std::string(Buffer, End);
}

// Text read as a single, rounded once from the decimal value (not through a double), or
// nothing when Text is not a number as a whole. Accepts "inf", "-inf" and "nan" too.
inline std::optional<float> ParseFloat(std::string_view Text) {
  float V = 0;
  const char* Begin = Text.data();
  const char* End = Text.data() + Text.size();
  if (Begin != End && *Begin == '+') ++Begin;
  const auto [Ptr, Ec] = std::from_chars(Begin, End, V);
  if (Ec != std::errc() || Ptr != End || Begin == End) return std::nullopt;
  return V;
}

}  // namespace kestrel
