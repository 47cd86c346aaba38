#pragma once

#include <string>
#include <string_view>

namespace orvalise::platform {

// Standard alphabet (RFC 4648, with "+" and "/"), "=" padding, one piece with
// no line breaks. Empty input gives empty text.
std::string base64Encode(std::string_view bytes);

}  // namespace orvalise::platform
