// SPDX-License-Identifier: Apache-2.0
#include "host/cli/Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "host/base/FloatText.h"

namespace kestrel {

// Builds the checks that commands attach to their options. Each check returns an empty string to
// accept a value, or a message quoting it to refuse it, and leaves the value itself unchanged.
std::string Quoted(const std::string& Value) { return "'" + Value + "'"; }

namespace {

// Whether Text is a number of any kind as a whole, as strtod reads it.
bool IsNumber(const std::string& Text) {
  // The whole text must be used up: "12abc" stops at the "a". Empty text needs its own test, since
  // End would then equal the end too.
  char* End = nullptr;
  std::strtod(Text.c_str(), &End);
  return !Text.empty() && End == Text.c_str() + Text.size();
}

}  // namespace

CLI::Validator FiniteFloat() {
  return CLI::Validator(
      [](std::string& S) -> std::string {
        const std::optional<float> V = ParseFloat(S);
        if (V && std::isfinite(*V)) return "";
        // IsNumber picks the message: "1e50" is a number too large for a single, "abc" is none.
        if (!V && !IsNumber(S)) return Quoted(S) + " is not a number";
        return Quoted(S) + " is not a finite number (single precision)";
      },
      "");
}

CLI::Validator WholeNumber(int64_t Min, int64_t Max) {
  return CLI::Validator(
      [Min, Max](std::string& S) -> std::string {
        // from_chars takes no leading plus, so one is skipped: "+5" reads as 5.
        const char* Begin = S.c_str() + (S.rfind('+', 0) == 0 ? 1 : 0);
        const char* End = S.c_str() + S.size();
        int64_t V = 0;
        const auto [Ptr, Ec] = std::from_chars(Begin, End, V);
        const std::string Range = " (" + std::to_string(Min) + " to " + std::to_string(Max) + ")";
        // Overflow passes this test because its digits are all consumed; it is reported as out of
        // range below. "1.5" stops at the point and is called not whole.
        if (Ptr != End || Begin == End ||
            (Ec != std::errc() && Ec != std::errc::result_out_of_range))
          return Quoted(S) + (IsNumber(S) ? " is not a whole number" : " is not a number");
        // On overflow V stays 0, which may lie within the range, so the error code must be tested
        // as well.
        if (Ec == std::errc::result_out_of_range || V < Min || V > Max)
          return Quoted(S) + " is out of range" + Range;
        return "";
      },
      "");
}

CLI::Validator OneOf(std::vector<std::string> Words) {
  return CLI::Validator(
      [Words = std::move(Words)](std::string& S) -> std::string {
        std::string All;
        for (const std::string& W : Words) {
          if (W == S) return "";
          All += (All.empty() ? "" : ", ") + W;
        }
        return Quoted(S) + " is not one of " + All;
      },
      "");
}

}  // namespace kestrel
