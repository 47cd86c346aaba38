#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/read_only_file.h"
#include "platform/net/loopback_socket.h"

namespace orvalise::platform {

// Sends up to `count` bytes of `file` from `offset` on a non-blocking
// connection without copying them through this process. Progressed with 0
// bytes means the file ended before `offset`, or `count` was 0: then nothing
// is sent.
IoResult sendFileSome(int socket, const ReadOnlyFile& file, uint64_t offset, size_t count);

}  // namespace orvalise::platform
