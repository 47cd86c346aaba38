#pragma once

#include <cstddef>
#include <optional>

namespace orvalise::platform {

// What a connected TCP socket holds that the peer's program has not made
// room for: it falls when that program reads, also while this end cannot
// write. The kernels on both ends buffer megabytes, so a client that reads
// slowly can leave the socket unwritable for long stretches while it reads
// steadily. Nothing when the system does not tell.
std::optional<size_t> heldForPeer(int socket);

}  // namespace orvalise::platform
