// SPDX-License-Identifier: Apache-2.0
// TextToNum on any text and any bounds, NaN and infinities included.
//
// Input: 4 bytes Min, 4 bytes Max (singles, little-endian; missing bytes are zero), then the
// text. The target checks the result against a grammar and a number reader of its own:
//  - text outside the grammar gives Min itself;
//  - a number gives the correctly rounded single (strtof's), clamped: Min when below Min or
//    NaN, Max when above Max;
//  - whenever Min <= Max are finite, the result lies within them.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Scene3D.h"

namespace {

// The number grammar, as a table-free scan of its own: spaces, sign, digits [ "." digits ],
// exponent. Gives the start of the number (after the spaces) in NumberAt, and whether the
// mantissa has a digit.
bool InGrammar(std::string_view T, std::size_t& NumberAt, bool& HasDigit) {
  std::size_t I = T.find_first_not_of(' ');
  if (I == std::string_view::npos) return false;
  NumberAt = I;
  if (T[I] == '+' || T[I] == '-') ++I;
  const auto Digits = [&] {
    const std::size_t From = I;
    while (I < T.size() && T[I] >= '0' && T[I] <= '9') ++I;
    return I - From;
  };
  HasDigit = Digits() > 0;
  bool Dot = false;
  if (I < T.size() && T[I] == '.') {
    Dot = true;
    ++I;
    HasDigit = Digits() > 0 || HasDigit;
  }
  if (!HasDigit && !Dot) return false;
  if (I < T.size() && (T[I] == 'e' || T[I] == 'E')) {
    ++I;
    if (I < T.size() && (T[I] == '+' || T[I] == '-')) ++I;
    if (Digits() == 0) return false;
  }
  return I == T.size();
}

bool Same(float A, float B) {
  return std::isnan(A) ? std::isnan(B) : std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  uint8_t Head[8] = {};
  if (Size > 0) std::memcpy(Head, Data, Size < 8 ? Size : 8);
  float Min, Max;
  std::memcpy(&Min, Head, 4);
  std::memcpy(&Max, Head + 4, 4);
  const std::string_view Text =
      Size > 8 ? std::string_view(reinterpret_cast<const char*>(Data) + 8, Size - 8)
               : std::string_view();

  const float Got = TextToNum(Text, Min, Max);

  std::size_t NumberAt = 0;
  bool HasDigit = false;
  float Expected = Min;
  if (InGrammar(Text, NumberAt, HasDigit)) {
    // A mantissa of "." alone reads as zero, keeping its sign; strtof reads the rest (the
    // grammar has already excluded its hexadecimal, "inf" and "nan" forms).
    const std::string Number(Text.substr(NumberAt));
    float Value = Number[0] == '-' ? -0.0f : 0.0f;
    if (HasDigit) {
      char* End = nullptr;
      Value = std::strtof(Number.c_str(), &End);
      if (End != Number.c_str() + Number.size()) __builtin_trap();  // the grammars disagree
    }
    Expected = !(Value >= Min) ? Min : Value > Max ? Max : Value;
  }
  if (!Same(Got, Expected)) __builtin_trap();
  if (std::isfinite(Min) && std::isfinite(Max) && Min <= Max && !(Got >= Min && Got <= Max))
    __builtin_trap();
  return 0;
}
