// The real lookup over real loopback connections: from this process, from a
// process of another user (as root only) and from a peer gone before the
// lookup. On a Mac this is the first run of its backend.

#include "platform/net/peer_owner.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace orvalise::platform
