#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "platform/net/send_queue.h"

namespace orvalise::platform {

// What was never sent: it waits for the peer's window, which opens only as
// its program reads. Data already sent is acknowledged by the peer's kernel
// whether or not its program reads, so it would not tell. On loopback that
// acknowledgement comes at once, so SIOCOUTQ (all not yet acknowledged) would
// agree with this count but for a race; over a network it would not.
std::optional<size_t> heldForPeer(int socket) {
  int bytes = 0;
  if (::ioctl(socket, SIOCOUTQNSD, &bytes) != 0 || bytes < 0) return std::nullopt;
  return static_cast<size_t>(bytes);
}

}  // namespace orvalise::platform
