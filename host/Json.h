// The JSON type of the host's output.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrel {

// Keys keep the order in which they were added (the order of the stored fields), and floats are
// singles, so they print in their own shortest form rather than as the double they widen to.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

// A single as JSON: a number when finite; "inf", "-inf" or "nan" otherwise, which JSON numbers
// cannot hold.
inline Json FloatJson(float V) {
  if (std::isnan(V)) return "nan";
  if (std::isinf(V)) return V > 0 ? "inf" : "-inf";
  return V;
}

}  // namespace kestrel
