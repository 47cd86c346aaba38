// The real lookup over real loopback connections: from this process, from a
// process of another user (as root only) and from a peer gone before the
// lookup. On a Mac this is the first run of its backend.

#include "platform/net/peer_owner.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/net/loopback_socket.h"
#include "tests/support/loopback_http.h"

namespace orvalise::platform {
namespace {

using namespace std::chrono_literals;

class PeerOwnerTest : public ::testing::Test {
 protected:
  // The server's end of the connection waiting on the listener.
  UniqueFd accepted() {
    pollfd entry{listener_.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 10'000), 1);
    int error = 0;
    UniqueFd connection = acceptConnection(listener_.get(), error);
    EXPECT_TRUE(connection) << error;
    return connection;
  }

  UniqueFd listener_ = listenOnLoopback(0, 8);
  int port_ = localPort(listener_.get());
};

TEST_F(PeerOwnerTest, AConnectionOfThisUsersOwnIsThisUsers) {
  UniqueFd client = testing::connectIPv4(INADDR_LOOPBACK, port_, 10s);
  ASSERT_TRUE(client);
  UniqueFd connection = accepted();
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::thisUser);
  // Asked again, the same; the other end of one's own connection is one's own too.
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::thisUser);
  EXPECT_EQ(peerOwner(client.get()), PeerOwner::thisUser);
}

TEST_F(PeerOwnerTest, AConnectionFromAnotherUsersProcessIsAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(ready[0]);
    ::close(done[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    if (::read(done[0], &byte, 1) < 0) ::_exit(5);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's process could not connect";
  UniqueFd connection = accepted();
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::anotherUser);
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PeerOwnerTest, APeerGoneBeforeTheLookupIsNobodysOwn) {
  UniqueFd client = testing::connectIPv4(INADDR_LOOPBACK, port_, 10s);
  ASSERT_TRUE(client);
  UniqueFd connection = accepted();
  // Closed with a reset: the peer's socket is gone at once.
  linger abort{1, 0};
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  client = UniqueFd();
  pollfd entry{connection.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 10'000), 1);
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::anotherUser);
}

// Run by the PeerNameRefused tests with every getpeername made to fail with
// the errno named in ORVALISE_INJECTED_GETPEERNAME: those that mean the peer has gone
// (macOS answers EINVAL for a socket a reset has shut down) make a peer that
// is nobody's; any other is a failure of the lookup, never a verdict.
TEST_F(PeerOwnerTest, APeerNameRefusedAsGoneIsNobodysAnythingElseFails) {
  const char* injected = std::getenv("ORVALISE_INJECTED_GETPEERNAME");
  if (!injected) GTEST_SKIP() << "run by the PeerNameRefused tests only";
  UniqueFd client = testing::connectIPv4(INADDR_LOOPBACK, port_, 10s);
  ASSERT_TRUE(client);
  UniqueFd connection = accepted();
  const std::string error = injected;
  if (error == "ENOTCONN" || error == "EINVAL" || error == "ECONNRESET") {
    EXPECT_EQ(connectionEnds(connection.get()), std::nullopt);
    EXPECT_EQ(peerOwner(connection.get()), PeerOwner::anotherUser);
  } else {
    EXPECT_THROW(connectionEnds(connection.get()), PlatformError);
    EXPECT_THROW(peerOwner(connection.get()), PlatformError);
  }
}

// Java's sockets and other dual-stack clients reach 127.0.0.1 from an IPv6
// socket; the kernel reports such a socket as AF_INET6 with the address
// mapped (::ffff:127.0.0.1).
TEST_F(PeerOwnerTest, ADualStackClientOfThisUsersOwnIsThisUsers) {
  UniqueFd client(::socket(AF_INET6, SOCK_STREAM, 0));
  ASSERT_TRUE(client) << errno;
  int dualStack = 0;
  ASSERT_EQ(::setsockopt(client.get(), IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack), 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << errno;
  UniqueFd connection = accepted();
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::thisUser);
}

// A client that sent its request and closed before the server looked: its
// socket lingers without an inode, in TIME_WAIT (or FIN_WAIT2 as a sub-state
// of it) with uid 0. It must never pass for the owner of the server, not
// even when the server runs as root. `asUser` runs the client as that user
// (as root only), else as this process's.
#if defined(__linux__)
// Whether the kernel lists the connection's peer as a socket without inode
// and with uid 0 (/proc/net/tcp), waiting a generous while for it.
bool peerLingersOwnerless(int connection) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", ntohs(peer.sin_port));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, source, destination, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> source >> destination >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (source.size() > 8 && source.substr(8) + " " == local && uid == "0" && inode == "0") return true;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}
#endif

class ClosedPeerTest : public PeerOwnerTest, public ::testing::WithParamInterface<uid_t> {};

TEST_P(ClosedPeerTest, APeerThatSentAndClosedIsNobodysOwn) {
  const uid_t asUser = GetParam();
  if (asUser != ::geteuid() && ::geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (asUser != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(asUser) != 0 || ::setuid(asUser) != 0)) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    const char request[] = "POST /v1/pairings HTTP/1.1\r\n\r\n";
    if (::write(fd, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) ::_exit(4);
    ::_exit(0);  // the close: a FIN after the request
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  UniqueFd connection = accepted();
  // The request and then the end of it: the peer's FIN has arrived.
  std::string received;
  char buffer[256];
  for (;;) {
    pollfd entry{connection.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10'000), 1);
    const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    ASSERT_GE(n, 0) << errno;
    if (n == 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_EQ(received.rfind("POST ", 0), 0u);
  // The FIN's acknowledgement, sent now rather than delayed, turns the
  // peer's socket into the one that lingers without its owner.
#if defined(__linux__)
  int now = 1;
  ::setsockopt(connection.get(), IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
  ASSERT_TRUE(peerLingersOwnerless(connection.get())) << "the peer's socket never reached TIME_WAIT";
#endif
  EXPECT_EQ(peerOwner(connection.get()), PeerOwner::anotherUser);
}

INSTANTIATE_TEST_SUITE_P(AsThisOrAnotherUser, ClosedPeerTest, ::testing::Values(::geteuid(), uid_t{65534}),
                         [](const ::testing::TestParamInfo<uid_t>& info) {
                           return info.param == ::geteuid() ? std::string("ThisUser") : std::string("AnotherUser");
                         });

}  // namespace
}  // namespace orvalise::platform
