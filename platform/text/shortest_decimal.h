#ifndef ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_
#define ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_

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

}  // namespace orvalise::platform

#endif  // ORVALISE_PLATFORM_TEXT_SHORTEST_DECIMAL_H_
