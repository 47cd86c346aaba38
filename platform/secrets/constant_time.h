#pragma once

#include <cstddef>
#include <string_view>

namespace orvalise::platform {

// Whether two byte strings are equal, taking the same time whatever bytes
// differ, so that a secret cannot be guessed byte by byte from how long a
// comparison took. Strings of different lengths are unequal at once: only the
// lengths, which are public, can show.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace orvalise::platform
