#pragma once

#include <string_view>

namespace orvalise::platform {

// Writes every byte to `fd`, however many calls that takes: a pipe or a
// socket may accept only part of a large piece, and a signal may cut a call
// short. A call cut short after a signal asked the program to stop
// (interruption.h) is not retried: the answer is then EINTR, so that a write
// blocked for ever on a full pipe ends at SIGINT, SIGTERM or SIGHUP. Returns 0
// or the errno value of the call that failed.
int writeAll(int fd, std::string_view bytes);

}  // namespace orvalise::platform
