/*
 * Derives the URL form from base64Encode's text by stripping the padding and replacing two
 * characters in place.
 */
#include "platform/text/base64.h"

namespace orvalise::platform {

std::string base64UrlEncodeUnpadded(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace orvalise::platform
