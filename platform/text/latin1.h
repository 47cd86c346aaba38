#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalise::platform {

// X atom names are ISO 8859-1 (Latin-1) text; everything else here is UTF-8.

// Every Latin-1 byte is one character, so this never fails.
std::string latin1ToUtf8(std::string_view latin1);

// Nothing when the text is not valid UTF-8 or holds a character above U+00FF.
std::optional<std::string> utf8ToLatin1(std::string_view utf8);

}  // namespace orvalise::platform
