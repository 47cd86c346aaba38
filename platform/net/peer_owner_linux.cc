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

// The states of a socket whose program may still hold it. A socket its
// program has closed has no inode, and in TIME_WAIT (or the FIN_WAIT2
// sub-state of one) the kernel reports uid 0 for it: neither is anybody's.
bool heldByAProgram(const inet_diag_msg& found) {
  if (found.idiag_inode == 0) return false;
  switch (found.idiag_state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING: return true;
    default: return false;
  }
}

// An IPv4 address as the kernel reports it for a dual-stack (AF_INET6)
// socket: ::ffff:a.b.c.d.
bool isMapped(const __be32 (&address)[4], in_addr_t ipv4) {
  return address[0] == 0 && address[1] == 0 && address[2] == htonl(0xffff) && address[3] == ipv4;
}

// Whether the kernel's answer names the very socket asked for: the kernel
// looks a socket up as it would for an arriving packet, which could also
// find a listener on the peer's port. A dual-stack client's socket is found
// by its IPv4 addresses and reported as AF_INET6 with them mapped.
bool isThePeer(const inet_diag_msg& found, const sockaddr_in& peer, const sockaddr_in& local) {
  if (found.id.idiag_sport != peer.sin_port || found.id.idiag_dport != local.sin_port) return false;
  if (found.idiag_family == AF_INET) {
    return found.id.idiag_src[0] == peer.sin_addr.s_addr && found.id.idiag_dst[0] == local.sin_addr.s_addr;
  }
  return found.idiag_family == AF_INET6 && isMapped(found.id.idiag_src, peer.sin_addr.s_addr) &&
         isMapped(found.id.idiag_dst, local.sin_addr.s_addr);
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
    // asked for counts. A listener fails the state test as well; this one
    // also refuses any other socket the kernel might hand back.
    if (!isThePeer(*found, peer, local) || !heldByAProgram(*found)) return PeerOwner::anotherUser;
    return found->idiag_uid == ::geteuid() ? PeerOwner::thisUser : PeerOwner::anotherUser;
  }
  throw PlatformError(kAsking, EPROTO);
}

}  // namespace orvalise::platform
