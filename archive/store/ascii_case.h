#pragma once

#include <string>

namespace orvalise::archive {

// Case mapping of the ASCII letters only. Identifiers and extensions that
// matter here are ASCII; anything else is left as it is and then fails the
// caller's own check rather than turning into an ASCII letter.
inline std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

inline std::string asciiUppercased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace orvalise::archive
