#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalise::archive {

// Every ill-formed sequence becomes U+FFFD, one replacement per maximal
// subpart, as the Unicode standard recommends; well-formed text comes back
// unchanged.
std::string replacingIllFormedUtf8(std::string_view bytes);

// The scalar values of well-formed UTF-8, or nothing for any ill-formed input.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8: decodeUtf8 without the decoding.
bool isWellFormedUtf8(std::string_view bytes);

// The scalar value starting at byte `i` of well-formed UTF-8 and the number
// of bytes it takes.
struct Utf8Scalar {
  char32_t value;
  size_t length;
};
Utf8Scalar utf8ScalarAt(std::string_view wellFormed, size_t i);

// Where the last scalar value before byte `end` of well-formed UTF-8 starts.
size_t utf8ScalarBefore(std::string_view wellFormed, size_t end);

// UTF-8 of Unicode scalar values (no surrogates, nothing above U+10FFFF),
// such as decodeUtf8 gives.
std::string encodeUtf8(std::u32string_view scalars);

}  // namespace orvalise::archive
