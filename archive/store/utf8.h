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

// UTF-8 of Unicode scalar values (no surrogates, nothing above U+10FFFF),
// such as decodeUtf8 gives.
std::string encodeUtf8(std::u32string_view scalars);

}  // namespace orvalise::archive
