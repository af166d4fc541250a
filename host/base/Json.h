// SPDX-License-Identifier: Apache-2.0
// The JSON type of the host's output.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Keys keep the order in which they were added (the order of the stored fields), and floats are
// singles, so they print in their own shortest form rather than as the double they widen to.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

// Appends Utf8 (valid UTF-8) to Out as a JSON string, quoted and escaped as dump escapes it
// without ensure_ascii: the short escapes, \u00xx for the other control characters, everything
// else as it is. Every JSON string the host writes by hand goes through this, so a text reads
// the same in every field, whether the field was written by hand or by dump.
inline void AppendJsonString(std::string& Out, std::string_view Utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  Out.push_back('"');
  const auto Plain = [](char C) {
    return C != '"' && C != '\\' && static_cast<unsigned char>(C) >= 0x20;
  };
  if (std::all_of(Utf8.begin(), Utf8.end(), Plain)) {
    Out.append(Utf8);
    Out.push_back('"');
    return;
  }
  for (const char C : Utf8) {
    switch (C) {
      case '\b':
        Out += "\\b";
        break;
      case '\t':
        Out += "\\t";
        break;
      case '\n':
        Out += "\\n";
        break;
      case '\f':
        Out += "\\f";
        break;
      case '\r':
        Out += "\\r";
        break;
      case '"':
        Out += "\\\"";
        break;
      case '\\':
        Out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(C) <= 0x1F) {
          Out += "\\u00";
          Out += kHex[static_cast<unsigned char>(C) >> 4];
          Out += kHex[static_cast<unsigned char>(C) & 15];
        } else {
          Out += C;
        }
    }
  }
  Out.push_back('"');
}

// A single as JSON: a number when finite; "inf", "-inf" or "nan" otherwise, which JSON numbers
// cannot hold.
inline Json FloatJson(float V) {
  if (std::isnan(V)) return "nan";
  if (std::isinf(V)) return V > 0 ? "inf" : "-inf";
  return V;
}

// Writes at First the text dump gives a finite single V ("1.0", "-0.0", "1e-05"), and returns
// the end; needs 16 bytes. The same steps as nlohmann's own to_chars, only the significands
// are normalised with one count of leading zeros instead of a shift per bit, which for a single
// (24 bits in a 64-bit significand) is most of the conversion's time.
inline char* JsonFloatChars(char* First, float V) {
  namespace dtoa = nlohmann::detail::dtoa_impl;
  if (std::signbit(V)) {
    V = -V;
    *First++ = '-';
  }
  if (V == 0) {
    std::memcpy(First, "0.0", 3);
    return First + 3;
  }
  constexpr int kPrecision = 24, kBias = 127 + kPrecision - 1, kMinExp = 1 - kBias;
  constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << (kPrecision - 1);
  const auto Bits = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(V));
  const std::uint64_t E = Bits >> (kPrecision - 1);
  const std::uint64_t F = Bits & (kHiddenBit - 1);
  const dtoa::diyfp W =
      E == 0 ? dtoa::diyfp(F, kMinExp) : dtoa::diyfp(F + kHiddenBit, static_cast<int>(E) - kBias);
  // The boundaries halfway to the neighbours; the lower one is closer at a power of two.
  const dtoa::diyfp Plus(2 * W.f + 1, W.e - 1);
  const dtoa::diyfp Minus =
      F == 0 && E > 1 ? dtoa::diyfp(4 * W.f - 1, W.e - 2) : dtoa::diyfp(2 * W.f - 1, W.e - 1);
  const auto Normalized = [](const dtoa::diyfp& X) {
    const int Shift = std::countl_zero(X.f);
    return dtoa::diyfp(X.f << Shift, X.e - Shift);
  };
  const dtoa::diyfp NPlus = Normalized(Plus);
  const dtoa::diyfp NMinus(Minus.f << (Minus.e - NPlus.e), NPlus.e);
  int Length = 0, DecimalExponent = 0;
  dtoa::grisu2(First, Length, DecimalExponent, NMinus, Normalized(W), NPlus);
  return dtoa::format_buffer(First, Length, DecimalExponent, -4,
                             std::numeric_limits<float>::digits10);
}

}  // namespace kestrel
