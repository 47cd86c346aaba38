#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalise::platform {

// Standard alphabet (RFC 4648, with "+" and "/"), "=" padding, one piece with
// no line breaks. Empty input gives empty text.
std::string base64Encode(std::string_view bytes);

// Length of the text for `count` bytes.
constexpr size_t base64Length(size_t count) { return 4 * ((count + 2) / 3); }

// Writes exactly base64Length(bytes.size()) characters to `out`.
void base64EncodeTo(std::string_view bytes, char* out);

// The URL and file name safe alphabet (RFC 4648 section 5, with "-" and "_")
// without padding, as bearer tokens and URLs carry it.
std::string base64UrlEncodeUnpadded(std::string_view bytes);

}  // namespace orvalise::platform
