#include <sys/socket.h>

#include "platform/net/send_queue.h"

namespace orvalise::platform {

// SO_NWRITE is all the send buffer holds, sent and unacknowledged included,
// so the acknowledgement of what was in flight when the socket filled can
// count once as the peer reading. Compile-checked only; not yet run on a Mac.
std::optional<size_t> heldForPeer(int socket) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (::getsockopt(socket, SOL_SOCKET, SO_NWRITE, &bytes, &length) != 0 || bytes < 0) return std::nullopt;
  return static_cast<size_t>(bytes);
}

}  // namespace orvalise::platform
