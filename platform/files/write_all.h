#pragma once

#include <string_view>

namespace orvalise::platform {

// Writes every byte to `fd`, however many calls that takes: a pipe or a
// socket may accept only part of a large piece, and a signal may cut a call
// short (the interruption checks belong to the caller, between pieces).
// Returns 0 or the errno value of the call that failed.
int writeAll(int fd, std::string_view bytes);

}  // namespace orvalise::platform
