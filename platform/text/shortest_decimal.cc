#include "platform/text/shortest_decimal.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace orvalise::platform {

ShortestDecimal shortestDecimal(double value) {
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
  for (char c : text) {
    if (c != '.') out.digits += c;
  }
  out.decimals = exponent + static_cast<int>(point);
  while (out.digits.size() > 1 && out.digits.front() == '0') {
    out.digits.erase(0, 1);
    --out.decimals;
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits == "0") out.decimals = 1;
  return out;
}

}  // namespace orvalise::platform
