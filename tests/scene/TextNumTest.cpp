// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Scene3D.h"

namespace {

TEST(TextNumTest, NumToText) {
  struct Case {
    float Value;
    const char* Expected;
  };
  const Case Cases[] = {
      {0.0f, "0.00"},
      {1.0f, "1.00"},
      {-1000.0f, "-1000.00"},
      {3600.0f, "3600.00"},
      {0.1f, "0.10"},    // 0.100000001490116...
      {0.125f, "0.13"},  // an exact half: away from zero
      {-0.125f, "-0.13"},
      {0.375f, "0.38"},     // a half whose lower neighbour is even
      {2.675f, "2.67"},     // 2.674999952316...
      {0.005f, "0.00"},     // 0.004999999888...
      {0.995f, "1.00"},     // 0.995000004768...: the carry reaches the integer digits
      {9.995f, "9.99"},     // 9.994999885559...
      {99.995f, "100.00"},  // the carry adds a digit
      {-0.001f, "-0.00"},   // negative, rounds to zero: the sign stays
      {-0.0f, "-0.00"},
      {1e-40f, "0.00"},  // subnormal
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.00"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& C : Cases) EXPECT_EQ(NumToText(C.Value), C.Expected) << C.Value;
}

// The bounds of the control point dialog's fields.
struct Bounds {
  float Min;
  float Max;
};
constexpr Bounds kPosition{-1000, 1000};
constexpr Bounds kScale{0.1f, 100};
constexpr Bounds kRotation{-3600, 3600};
constexpr Bounds kTime{0, 1000};
constexpr Bounds kWide{-1e30f, 1e30f};

TEST(TextNumTest, TextToNum) {
  struct Case {
    const char* Text;
    Bounds B;
    float Expected;
  };
  const Case Cases[] = {
      // Numbers in range come back rounded to single.
      {"1.5", kPosition, 1.5f},
      {"12", kPosition, 12},
      {"   12", kPosition, 12},  // leading spaces
      {"+7.5E1", kPosition, 75},
      {"2.5e-1", kPosition, 0.25f},
      {"5.", kPosition, 5},
      {".5", kPosition, 0.5f},
      {"5.e1", kPosition, 50},
      {".5e+1", kPosition, 5},
      {".", kPosition, 0},  // a mantissa without digits is zero
      {"-.", kPosition, 0},
      {"0", kTime, 0},
      {"0.1", kScale, 0.1f},             // equal to the bound: the bound itself
      {"16777217", kWide, 16777216.0f},  // halfway between singles: to even
      {"1e-40", kWide, 1e-40f},          // subnormal
      {"1e-50", kPosition, 0},           // below the single range: zero
      {"1000e-50", kPosition, 0},
      // Clamping.
      {"1000", kPosition, 1000},
      {"-1000", kPosition, -1000},
      {"1e9", kTime, 1000},
      {"-5", kTime, 0},
      {"0.05", kScale, 0.1f},
      {"250", kScale, 100},
      {"3600", kRotation, 3600},
      {"3601", kRotation, 3600},
      {"-7200", kRotation, -3600},
      {"1e39", kPosition, 1000},  // beyond the single range: infinite, then clamped
      {"-1e39", kPosition, -1000},
      {"0.001e42", kPosition, 1000},
      {"1e99999999999999999999", kPosition, 1000},
      // Not a number: the minimum.
      {"abc", kPosition, -1000},
      {"abc", kScale, 0.1f},
      {"abc", kTime, 0},
      {"", kRotation, -3600},
      {"   ", kRotation, -3600},
      {"12 ", kPosition, -1000},   // trailing blank
      {"\t12", kPosition, -1000},  // only code 32 is skipped
      {"1,5", kPosition, -1000},
      {"+", kPosition, -1000},
      {"-", kPosition, -1000},
      {"--1", kPosition, -1000},
      {"1e", kPosition, -1000},
      {"1e+", kPosition, -1000},
      {"e5", kPosition, -1000},  // an exponent needs a mantissa
      {"1e5.0", kPosition, -1000},
      {"1.2.3", kPosition, -1000},
      {"inf", kPosition, -1000},
      {"nan", kPosition, -1000},
      {"0x10", kPosition, -1000},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TextToNum(C.Text, C.B.Min, C.B.Max), C.Expected)
        << "'" << C.Text << "' in " << C.B.Min << " .. " << C.B.Max;
  }
}

}  // namespace
