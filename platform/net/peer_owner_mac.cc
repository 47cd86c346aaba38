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

// The descriptors of one process; nothing when it has ended meanwhile.
std::vector<proc_fdinfo> descriptorsOf(pid_t pid, bool& incomplete) {
  std::vector<proc_fdinfo> descriptors(256);
  for (;;) {
    const int capacity = static_cast<int>(descriptors.size() * sizeof(proc_fdinfo));
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(), capacity);
    if (filled <= 0) {
      if (errno != ESRCH) incomplete = true;
      return {};
    }
    if (filled < capacity) {
      descriptors.resize(static_cast<size_t>(filled) / sizeof(proc_fdinfo));
      return descriptors;
    }
    descriptors.resize(descriptors.size() * 2);
  }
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
      if (socket.psi.soi_family != AF_INET || socket.psi.soi_kind != SOCKINFO_TCP) continue;
      const in_sockinfo& ends = socket.psi.soi_proto.pri_tcp.tcpsi_ini;
      // The peer's socket: its local end is the peer, its foreign end this one.
      if (ntohs(static_cast<uint16_t>(ends.insi_lport)) == ntohs(peer.sin_port) &&
          ntohs(static_cast<uint16_t>(ends.insi_fport)) == ntohs(local.sin_port) &&
          ends.insi_laddr.ina_46.i46a_addr4.s_addr == peer.sin_addr.s_addr &&
          ends.insi_faddr.ina_46.i46a_addr4.s_addr == local.sin_addr.s_addr) {
        return PeerOwner::thisUser;
      }
    }
  }
  if (incomplete) throw PlatformError(kAsking, EPERM);
  return PeerOwner::anotherUser;
}

}  // namespace orvalise::platform
