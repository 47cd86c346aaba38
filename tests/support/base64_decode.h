/*
 * Turns Base64 text back into bytes, four characters to at most three bytes, and throws
 * std::invalid_argument on malformed text; empty text gives an empty string.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalise::testing {

// Strict standard-alphabet decoding with padding, to read outputs back.
inline std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 length");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int a = value(text[i]), b = value(text[i + 1]);
    // Here -2 marks padding and -1 a character outside the alphabet. "TQ==" gives a = 19, b = 16
    // and c = d = -2, so only the first push runs: 19 << 2 | 16 >> 4 = 77, 'M'.
    int c = text[i + 2] == '=' ? -2 : value(text[i + 2]);
    int d = text[i + 3] == '=' ? -2 : value(text[i + 3]);
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2) || ((c == -2 || d == -2) && i + 4 != text.size())) {
      throw std::invalid_argument("base64 text");
    }
    out.push_back(static_cast<char>(a << 2 | b >> 4));
    if (c >= 0) out.push_back(static_cast<char>((b & 15) << 4 | c >> 2));
    if (d >= 0) out.push_back(static_cast<char>((c & 3) << 6 | d));
  }
  return out;
}

}  // namespace orvalise::testing
