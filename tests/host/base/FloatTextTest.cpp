// SPDX-License-Identifier: Apache-2.0
// Singles as text: the shortest form that reads back, whole numbers written the quick way.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "host/base/FloatText.h"

namespace {

using kestrel::FloatChars;
using kestrel::FloatText;
using kestrel::kFloatRoom;

// The shortest form as the standard library finds it, the slow way for every single.
std::string StandardForm(float V) {
  char Buffer[32];
  return std::string(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, V).ptr);
}

TEST(FloatText, EdgesOfTheWholeNumbersAndOfTheSingles) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float Value;
    std::string Text;
  };
  const Case Cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},  // a whole number, but its sign is kept
      {1, "1"},
      {-1, "-1"},
      {12300, "12300"},
      {10000, "10000"},  // as long as "1e+04": the plain form wins the tie
      {-10000, "-10000"},
      {90000, "90000"},
      {99999, "99999"},
      {-99999, "-99999"},
      {std::nextafter(100000.0f, 0.0f), "99999.99"},
      {std::nextafter(-100000.0f, 0.0f), "-99999.99"},
      {100000, "1e+05"},  // shorter than "100000"
      {-100000, "-1e+05"},
      {16777216, "16777216"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {std::nextafter(1.0f, 2.0f), "1.0000001"},
      {std::nextafter(1.0f, 0.0f), "0.99999994"},
      {1e30f, "1e+30"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-std::numeric_limits<float>::min(), "-1.1754944e-38"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FloatText(C.Value), C.Text) << "for the single " << std::hexfloat << C.Value;
    char Buffer[kFloatRoom];
    EXPECT_EQ(std::string(Buffer, FloatChars(Buffer, C.Value)), C.Text)
        << "FloatChars for the single " << std::hexfloat << C.Value;
  }
}

TEST(FloatText, EveryWholeNumberNearTheQuickWayAndTheSinglesBesideItReadAsTheStandardForm) {
  for (int Whole = -100001; Whole <= 100001; ++Whole) {
    const auto V = static_cast<float>(Whole);
    for (const float Near : {std::nextafter(V, -1e6f), V, std::nextafter(V, 1e6f)}) {
      const std::string Text = FloatText(Near);
      ASSERT_EQ(Text, StandardForm(Near)) << "for the single " << std::hexfloat << Near;
    }
  }
}

}  // namespace
