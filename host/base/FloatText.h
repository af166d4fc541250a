// SPDX-License-Identifier: Apache-2.0
// Singles as text for the terminal, CSV and dump.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Room enough for FloatChars: the longest form is "-1.1754944e-38".
inline constexpr std::size_t kFloatRoom = 16;

// FloatText(V) written at First, which has room for kFloatRoom characters; gives its end.
inline char* FloatChars(char* First, float V) {
  if (std::isnan(V)) return std::copy_n("nan", 3, First);
  // A whole number of at most five digits is its own shortest form (a tie between "10000" and
  // "1e+04" goes to the former), which std::to_chars takes several times as long to find out.
  // Centres at 0, scales of 1 and whole degrees are common.
  if (V > -1e5f && V < 1e5f) {
    const auto Whole = static_cast<int32_t>(V);
    if (static_cast<float>(Whole) == V && (Whole != 0 || !std::signbit(V)))
      return std::to_chars(First, First + kFloatRoom, Whole).ptr;
  }
  return std::to_chars(First, First + kFloatRoom, V).ptr;
}

// The shortest decimal form that reads back as the same single ("0.1", "-2", "1e+30"); "inf",
// "-inf" and "nan" (whatever the sign of the NaN) for the others.
inline std::string FloatText(float V) {
  char Buffer[kFloatRoom];
  return std::string(Buffer, FloatChars(Buffer, V));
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
