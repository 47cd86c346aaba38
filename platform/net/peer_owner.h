#pragma once

namespace orvalise::platform {

// Whose program is at the other end of a TCP connection over the IPv4
// loopback, as the system itself records it. The loopback address is shared
// by every user of the computer; this tells a local server's own user apart
// from the others.

enum class PeerOwner { thisUser, anotherUser };

// For a connection accepted on 127.0.0.1: whether the socket at its other end
// belongs to the user this process runs as (its effective user id). A peer
// that the system no longer knows (its program has closed the connection
// meanwhile) counts as another user's. Asks the system anew at every call:
// nothing is kept. Throws PlatformError when the system cannot be asked.
//
// Linux: the kernel's socket diagnostics, one request, quick enough for a
// server's own thread. macOS: the sockets of the user's own processes,
// through libproc, a call per process and per socket: milliseconds, so a
// server runs it off its serving thread.
PeerOwner peerOwner(int connection);

}  // namespace orvalise::platform
