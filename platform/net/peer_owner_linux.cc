// The owner of a loopback connection's other end from the kernel's own record
// of it: one socket-diagnostics request (NETLINK_SOCK_DIAG, inet_diag_req_v2)
// naming the peer's socket by its addresses and ports, answered with the uid
// that `ss -e` shows. The kernel answers while the request is sent, so the
// answer is read without waiting.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/net/loopback_socket.h"
#include "platform/net/peer_owner.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {
namespace {

constexpr const char* kAsking = "Could not ask the kernel who owns a connection";

// The states of a socket whose program still holds it: a listener, a socket
// in TIME_WAIT or a half-open one is reported without its owner (as root).
bool heldByAProgram(uint8_t state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING: return true;
    default: return false;
  }
}

}  // namespace

PeerOwner peerOwner(int connection) {
  // Reset or closed before it was looked at: nobody is there to answer.
  const std::optional<ConnectionEnds> ends = connectionEnds(connection);
  if (!ends) return PeerOwner::anotherUser;
  const sockaddr_in& local = ends->local;
  const sockaddr_in& peer = ends->peer;

  UniqueFd diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diagnostics) throw PlatformError(kAsking, errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The peer's socket: its source is the peer, its destination this end.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diagnostics.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    throw PlatformError(kAsking, errno);
  }

  alignas(nlmsghdr) char reply[8192];
  sockaddr_nl from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got = ::recvfrom(diagnostics.get(), reply, sizeof reply, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) throw PlatformError(kAsking, errno);
  if (from.nl_pid != 0) throw PlatformError(kAsking, EPROTO);
  int left = static_cast<int>(got);
  for (const nlmsghdr* part = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(part, left);
       part = NLMSG_NEXT(part, left)) {
    if (part->nlmsg_seq != 1) continue;
    if (part->nlmsg_type == NLMSG_ERROR) {
      if (part->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(part))->error;
      // No such socket: the peer has gone meanwhile.
      if (error == ENOENT) return PeerOwner::anotherUser;
      throw PlatformError(kAsking, error);
    }
    if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
    // The kernel looks a socket up as it would for an arriving packet, which
    // could also find a listener on the peer's port: only the very socket
    // asked for counts. A listener fails the state test below as well; this
    // one also refuses any other socket the kernel might hand back.
    const bool asked = found->idiag_family == AF_INET && found->id.idiag_sport == peer.sin_port &&
                       found->id.idiag_dport == local.sin_port && found->id.idiag_src[0] == peer.sin_addr.s_addr &&
                       found->id.idiag_dst[0] == local.sin_addr.s_addr;
    if (!asked || !heldByAProgram(found->idiag_state)) return PeerOwner::anotherUser;
    return found->idiag_uid == ::geteuid() ? PeerOwner::thisUser : PeerOwner::anotherUser;
  }
  throw PlatformError(kAsking, EPROTO);
}

}  // namespace orvalise::platform
