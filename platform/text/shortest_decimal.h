#ifndef ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_
#define ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_

#include <cstdint>
#include <optional>
#include <string>

namespace orvalise::platform {

// The fewest significant digits that read back as the same double, and where
// the point goes: value = (negative ? -1 : 1) × 0.digits × 10^decimals. No
// leading or trailing zeros; zero is the digits "0" with decimals 1. Each
// writer of reals lays these out in its own notation.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int decimals = 0;
};

// `value` must be finite.
ShortestDecimal shortestDecimal(double value);

// `value` as a whole number, when it is one and below 2^53 in magnitude. Such
// a value's shortest digits are its own: any shorter text would be another
// whole number or need digits after the point, and the double nearest such a
// number is never another whole number. Dates and counts often are whole.
std::optional<int64_t> smallWholeNumber(double value);

}  // namespace orvalise::platform

#endif  // ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_
