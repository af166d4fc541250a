// SPDX-License-Identifier: Apache-2.0
// Counts in words, in English and in Russian.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/base/Plural.h"

namespace {

using kestrel::Counted;
using kestrel::CountedRu;

// Checks that a count picks the right word form by running one table of counts through both
// functions. English takes the singular for 1 and -1 alone. Russian goes by the last digit, but 11
// to 14 take the third form, also as the tail of a longer number: 101 is "ошибка", 111 is
// "ошибок".
TEST(Plural, TakesTheFormOfTheCount) {
  struct Case {
    int64_t Count;
    std::string English, Russian;
  };
  // The last case is the one count whose negation overflows int64_t. It ends in 8, so it takes the
  // third form.
  const Case Cases[] = {
      {0, "0 frames", "0 ошибок"},
      {1, "1 frame", "1 ошибка"},
      {2, "2 frames", "2 ошибки"},
      {4, "4 frames", "4 ошибки"},
      {5, "5 frames", "5 ошибок"},
      {11, "11 frames", "11 ошибок"},
      {12, "12 frames", "12 ошибок"},
      {14, "14 frames", "14 ошибок"},
      {20, "20 frames", "20 ошибок"},
      {21, "21 frames", "21 ошибка"},
      {22, "22 frames", "22 ошибки"},
      {25, "25 frames", "25 ошибок"},
      {100, "100 frames", "100 ошибок"},
      {101, "101 frames", "101 ошибка"},
      {111, "111 frames", "111 ошибок"},
      {112, "112 frames", "112 ошибок"},
      {122, "122 frames", "122 ошибки"},
      {1001, "1001 frames", "1001 ошибка"},
      {-1, "-1 frame", "-1 ошибка"},
      {-3, "-3 frames", "-3 ошибки"},
      {INT64_MIN, std::to_string(INT64_MIN) + " frames", std::to_string(INT64_MIN) + " ошибок"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Counted(C.Count, "frame", "frames"), C.English) << C.Count;
    EXPECT_EQ(CountedRu(C.Count, "ошибка", "ошибки", "ошибок"), C.Russian) << C.Count;
  }
}

}  // namespace
