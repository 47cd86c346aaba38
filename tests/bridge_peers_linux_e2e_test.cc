// Who is at the other end, where only Linux's tools make the case: a
// dual-stack client (curl over ::ffff:127.0.0.1), another user's processes
// (setpriv, setuid), and a root bridge meeting a peer that has already
// closed, its socket lingering in the kernel without an owner (/proc).

#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/bridge_pairing_fixture.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace pairing;

class PeersLinuxE2E : public PairingE2E {};

RunResult curl(const std::vector<std::string>& launcher, const std::string& url) {
  std::vector<std::string> argv = launcher;
  // The Host a client reaching 127.0.0.1 names; the IPv6 form is no name
  // the bridge accepts.
  argv.insert(argv.end(), {"curl", "-g", "-s", "-i", "-H", "Origin: " + std::string(webAppOrigin), "-H",
                           "Host: 127.0.0.1:48117", url});
  RunOptions options;
  options.timeout = 20s;
  return run(argv, options);
}

// One answer read off a kept-alive connection: its head, then as many bytes
// as its Content-Length says.
std::string readOneAnswer(int fd) {
  std::string received;
  char buffer[4096];
  for (;;) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const size_t at = received.find("Content-Length: ");
      if (at != std::string::npos && at < headEnd &&
          received.size() >= headEnd + 4 + std::stoul(received.substr(at + 16))) {
        return received;
      }
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return received;
    received.append(buffer, static_cast<size_t>(got));
  }
}

// The user's own dual-stack client (an AF_INET6 socket reaching 127.0.0.1
// as ::ffff:127.0.0.1) is the user's; another user's is not.
TEST_F(PeersLinuxE2E, ADualStackClientIsServedAsItsUsersOwn) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  const std::string url = "http://[::ffff:127.0.0.1]:48117/v1/status";
  RunResult own = curl({}, url);
  ASSERT_EQ(own.exitStatus, 0) << own.err;
  EXPECT_EQ(own.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << own.out;
  EXPECT_NE(own.out.find("\"freeformData\""), std::string::npos) << own.out;
  RunResult other = curl({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, url);
  ASSERT_EQ(other.exitStatus, 0) << other.err;
  EXPECT_EQ(other.out.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << other.out;
  EXPECT_NE(other.out.find(R"("code":"anotherUser")"), std::string::npos) << other.out;
}

// Another user's connections are answered as they are accepted, before they
// send anything, and end: 300 of them held open and idle leave the user's
// kept-alive connection (which has waited longest for its next head) in
// place, though the bridge holds at most 256 connections.
TEST_F(PeersLinuxE2E, AnotherUsersIdleConnectionsAreAnsweredAtOnceAndPushNobodyOut) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  platform::UniqueFd own = connectLoopback(kPort);
  ASSERT_TRUE(own);
  const std::string status =
      "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: " + std::string(webAppOrigin) + "\r\n\r\n";
  ASSERT_EQ(::send(own.get(), status.data(), status.size(), kSendFlags), static_cast<ssize_t>(status.size()));
  ASSERT_EQ(readOneAnswer(own.get()).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  constexpr int kConnections = 300;
  int report[2], done[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on: the test has threads.
    ::close(report[0]);
    ::close(done[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // All of them open first; then each, having sent nothing, reads its
    // answer to the close, and stays open.
    int fds[kConnections];
    for (int& fd : fds) {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kPort);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    }
    int answered = 0;
    for (int fd : fds) {
      char received[2048];
      size_t size = 0;
      for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20'000) != 1 || size == sizeof received) break;
        const ssize_t got = ::recv(fd, received + size, sizeof received - size, 0);
        if (got <= 0) break;
        size += static_cast<size_t>(got);
      }
      const std::string_view answer(received, size);
      if (answer.starts_with("HTTP/1.1 403 Forbidden\r\n") &&
          answer.find(R"("code":"anotherUser")") != std::string_view::npos) {
        ++answered;
      }
    }
    if (::write(report[1], &answered, sizeof answered) != sizeof answered) ::_exit(4);
    char byte;
    if (::read(done[0], &byte, 1) < 0) ::_exit(5);  // the connections stay open until the test is done
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(done[0]);
  int answered = -1;
  ASSERT_EQ(::read(report[0], &answered, sizeof answered), static_cast<ssize_t>(sizeof answered));
  EXPECT_EQ(answered, kConnections) << "not every connection of another user was answered 403 before it sent";

  // The user's connection is still there and served.
  ASSERT_EQ(::send(own.get(), status.data(), status.size(), kSendFlags), static_cast<ssize_t>(status.size()));
  const std::string again = readOneAnswer(own.get());
  EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the user's kept-alive connection was pushed out";
  ::close(done[1]);
  ::close(report[0]);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
}

// Whether the kernel lists the socket bound to 127.0.0.1:`port` without an
// inode and with uid 0, as a socket its program has closed lingers.
bool lingersOwnerless(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, source, destination, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> source >> destination >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (source.size() > 8 && source.substr(8) == local && uid == "0" && inode == "0") return true;
  }
  return false;
}

// A bridge run as root, and another user's request sent and closed before
// the bridge looked: the kernel then lists the peer with uid 0, root's own.
// The bridge is stopped meanwhile, so that it looks only then. That request
// must start no pairing: the user's own, after it, is the only one.
TEST_F(PeersLinuxE2E, ARootBridgeNeverTakesAClosedPeerForItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a bridge run as root and a process of another user";
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  ASSERT_EQ(::kill(bridge->child().pid(), SIGSTOP), 0);
  const std::string request =
      "POST /v1/pairings HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: " + std::string(webAppOrigin) +
      "\r\nContent-Length: 0\r\n\r\n";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection while the bridge is stopped.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(4);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) != 0) ::_exit(5);
    const int port = ntohs(from.sin_port);
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(6);
    ::_exit(0);  // closes the connection
  }
  ::close(report[1]);
  int peerPort = 0;
  const bool reported = ::read(report[0], &peerPort, sizeof peerPort) == static_cast<ssize_t>(sizeof peerPort);
  ::close(report[0]);
  int exitStatus = 0;
  ::waitpid(child, &exitStatus, 0);
  bool ownerless = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (reported && !(ownerless = lingersOwnerless(peerPort)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(::kill(bridge->child().pid(), SIGCONT), 0);
  ASSERT_TRUE(reported && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  ASSERT_TRUE(ownerless) << "the closed peer never lingered without its owner";

  // Served after that connection was looked at: the status on the serving
  // thread, then the user's own pairing.
  EXPECT_EQ(send(httpRequest("GET", "/v1/status", webAppOrigin)).status, 200);
  RawHttpReply pairing = startPairing(webAppOrigin);
  EXPECT_EQ(pairing.status, 201) << pairing.body;
  EXPECT_EQ(notices_.shown().size(), 1u) << "another user's closed request started a pairing";
}

}  // namespace
}  // namespace orvalise::testing
