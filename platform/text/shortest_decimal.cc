#include "platform/text/shortest_decimal.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace orvalise::platform {

std::optional<int64_t> smallWholeNumber(double value) {
  if (!(std::fabs(value) < 9007199254740992.0)) return std::nullopt;
  const auto whole = static_cast<int64_t>(value);
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

ShortestDecimal shortestDecimal(double value) {
  // A whole number spares the general search.
  if (const std::optional<int64_t> whole = smallWholeNumber(value)) {
    ShortestDecimal out;
    out.negative = std::signbit(value);
    char digits[24];
    char* last = std::to_chars(digits, digits + sizeof digits, *whole < 0 ? -*whole : *whole).ptr;
    out.decimals = static_cast<int>(last - digits);
    while (last - digits > 1 && last[-1] == '0') --last;
    out.digits.assign(digits, static_cast<size_t>(last - digits));
    if (out.digits == "0") out.decimals = 1;
    return out;
  }
  // {fmt}'s plain form is the shortest text that reads back as `value`, on
  // every system (floating-point std::to_chars needs macOS 13.3); whether it
  // chose a positional or an exponent form, only its digits and their
  // magnitude are kept.
  char buffer[64];
  char* end = fmt::format_to_n(buffer, sizeof buffer, "{}", value).out;
  std::string_view text(buffer, static_cast<size_t>(end - buffer));  // [-]d[.ddd][e±XX]
  ShortestDecimal out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  int exponent = 0;
  if (size_t e = text.find('e'); e != std::string_view::npos) {
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    text = text.substr(0, e);
  }
  size_t point = text.find('.');
  if (point == std::string_view::npos) point = text.size();
  // Gathered in place and kept with one copy: every real of a document comes
  // through here.
  char digits[sizeof buffer];
  size_t last = 0;
  for (char c : text) {
    if (c != '.') digits[last++] = c;
  }
  out.decimals = exponent + static_cast<int>(point);
  size_t first = 0;
  while (last - first > 1 && digits[first] == '0') {
    ++first;
    --out.decimals;
  }
  while (last - first > 1 && digits[last - 1] == '0') --last;
  out.digits.assign(digits + first, last - first);
  if (out.digits == "0") out.decimals = 1;
  return out;
}

}  // namespace orvalise::platform
