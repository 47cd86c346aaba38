// The owner of a loopback connection's other end on macOS: the peer's socket
// looked for among the sockets of this user's own processes, through libproc
// (proc_listpids for the user's processes, PROC_PIDLISTFDS for their
// descriptors, PROC_PIDFDSOCKETINFO for each socket's addresses and ports).
// The TCP connection list that netstat reads (the net.inet.tcp.pcblist
// sysctls) would name the owner directly, but the SDK headers this is
// written against do not define its records.
//
// Not run here: written from Apple's published headers and compile-checked
// for arm64 and x86_64 only. The Mac job's tests of this facility are the
// first to run it. Its cost grows with the user's processes and their open
// descriptors, one system call per socket.

#include <arpa/inet.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/failure.h"
#include "platform/net/loopback_socket.h"
#include "platform/net/peer_owner.h"

namespace orvalise::platform {
namespace {

constexpr const char* kAsking = "Could not look for a connection among this user's own sockets";

// The user's own processes; the list may grow between the two calls.
std::vector<pid_t> ownProcesses() {
  const uid_t user = ::geteuid();
  for (int round = 0; round < 4; ++round) {
    const int bytes = proc_listpids(PROC_UID_ONLY, user, nullptr, 0);
    if (bytes <= 0) throw PlatformError(kAsking, errno);
    std::vector<pid_t> pids(static_cast<size_t>(bytes) / sizeof(pid_t) + 64);
    const int filled = proc_listpids(PROC_UID_ONLY, user, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (filled <= 0) throw PlatformError(kAsking, errno);
    if (static_cast<size_t>(filled) < pids.size() * sizeof(pid_t)) {
      pids.resize(static_cast<size_t>(filled) / sizeof(pid_t));
      return pids;
    }
  }
  throw PlatformError(kAsking, EAGAIN);
}

// The descriptors of one process; nothing when it has none or has ended
// meanwhile.
std::vector<proc_fdinfo> descriptorsOf(pid_t pid, bool& incomplete) {
  std::vector<proc_fdinfo> descriptors(256);
  for (;;) {
    const int capacity = static_cast<int>(descriptors.size() * sizeof(proc_fdinfo));
    // A process without descriptors answers 0 and leaves errno as it was.
    errno = 0;
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(), capacity);
    if (filled <= 0) {
      if (errno != 0 && errno != ESRCH) incomplete = true;
      return {};
    }
    if (filled < capacity) {
      descriptors.resize(static_cast<size_t>(filled) / sizeof(proc_fdinfo));
      return descriptors;
    }
    descriptors.resize(descriptors.size() * 2);
  }
}

// The IPv4 address of one end of a TCP socket's record: an AF_INET socket's,
// or an AF_INET6 socket's that holds an IPv4 peer (a dual-stack socket
// connected to 127.0.0.1 keeps it v4-mapped, or flagged as IPv4 in place).
std::optional<in_addr_t> ipv4Of(const in_sockinfo& record, const in4in6_addr& address46, const in6_addr& address6,
                               int family) {
  if (family == AF_INET || (record.insi_vflag & INI_IPV4) != 0) return address46.i46a_addr4.s_addr;
  if (family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&address6)) {
    in_addr_t mapped;
    std::memcpy(&mapped, &address6.s6_addr[12], sizeof mapped);
    return mapped;
  }
  return std::nullopt;
}

// Whether a socket's record is the peer's end of the connection `local` <-
// `peer`: its local end is the peer, its foreign end this one.
bool isPeersEnd(const socket_fdinfo& socket, const sockaddr_in& local, const sockaddr_in& peer) {
  const int family = socket.psi.soi_family;
  if ((family != AF_INET && family != AF_INET6) || socket.psi.soi_kind != SOCKINFO_TCP) return false;
  const in_sockinfo& record = socket.psi.soi_proto.pri_tcp.tcpsi_ini;
  // Ports first: they tell nearly every other socket apart at no cost.
  if (ntohs(static_cast<uint16_t>(record.insi_lport)) != ntohs(peer.sin_port) ||
      ntohs(static_cast<uint16_t>(record.insi_fport)) != ntohs(local.sin_port)) {
    return false;
  }
  const std::optional<in_addr_t> near = ipv4Of(record, record.insi_laddr.ina_46, record.insi_laddr.ina_6, family);
  const std::optional<in_addr_t> far = ipv4Of(record, record.insi_faddr.ina_46, record.insi_faddr.ina_6, family);
  return near && far && *near == peer.sin_addr.s_addr && *far == local.sin_addr.s_addr;
}

}  // namespace

PeerOwner peerOwner(int connection) {
  // Reset or closed before it was looked at: nobody is there to answer.
  const std::optional<ConnectionEnds> ends = connectionEnds(connection);
  if (!ends) return PeerOwner::anotherUser;
  const sockaddr_in& local = ends->local;
  const sockaddr_in& peer = ends->peer;
  // A process of the user that could not be looked into makes a miss
  // inconclusive: the lookup failed, which the caller tells apart from
  // another user's connection.
  bool incomplete = false;
  for (pid_t pid : ownProcesses()) {
    for (const proc_fdinfo& descriptor : descriptorsOf(pid, incomplete)) {
      if (descriptor.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
      socket_fdinfo socket{};
      const int got = proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDSOCKETINFO, &socket, sizeof socket);
      if (got != static_cast<int>(sizeof socket)) continue;  // closed meanwhile
      if (isPeersEnd(socket, local, peer)) return PeerOwner::thisUser;
    }
  }
  if (incomplete) throw PlatformError(kAsking, EPERM);
  return PeerOwner::anotherUser;
}

}  // namespace orvalise::platform
