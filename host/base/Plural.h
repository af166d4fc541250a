// SPDX-License-Identifier: Apache-2.0
// A count and its noun in the form the count takes: "1 frame", "2 frames"; in Russian one of
// three forms, "1 ошибка", "3 ошибки", "5 ошибок".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// Count, a space and One for a count of 1 (or -1), else Many: "1 frame", "0 frames".
inline std::string Counted(int64_t Count, std::string_view One, std::string_view Many) {
  return std::to_string(Count) + " " + std::string(Count == 1 || Count == -1 ? One : Many);
}

// The form a Russian noun takes after a count: One after 1, 21, 31, ... but not 11; Few after
// 2-4, 22-24, ... but not 12-14; Many after the rest (0, 5-20, 25-30, ...).
enum class RussianForm { One, Few, Many };

inline RussianForm RussianFormOf(int64_t Count) {
  const uint64_t N = Count < 0 ? 0 - static_cast<uint64_t>(Count) : static_cast<uint64_t>(Count);
  const uint64_t Tens = N % 100, Units = N % 10;
  if (Tens >= 11 && Tens <= 14) return RussianForm::Many;
  if (Units == 1) return RussianForm::One;
  if (Units >= 2 && Units <= 4) return RussianForm::Few;
  return RussianForm::Many;
}

// Count, a space and the Russian noun (UTF-8) in its form: "21 ошибка", "3 ошибки", "11 ошибок".
inline std::string CountedRu(int64_t Count, std::string_view One, std::string_view Few,
                             std::string_view Many) {
  const RussianForm F = RussianFormOf(Count);
  return std::to_string(Count) + " " +
         std::string(F == RussianForm::One   ? One
                     : F == RussianForm::Few ? Few
                                             : Many);
}

}  // namespace kestrel
