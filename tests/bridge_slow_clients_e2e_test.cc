// The released bridge under clients that hold connections open: trickling a
// header line every half second, or never sending anything. The menu-bar
// helper's status request must still be answered at once, and SIGTERM must
// still end the bridge at once. The test build under slow readers of large
// downloads is in bridge_slow_readers_linux_e2e_test.cc.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "platform/process/process_limits.h"
#include "platform/unique_fd.h"
#include "tests/support/bridge_process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::UniqueFd connectToBridge() { return connectLoopback(BridgeProcess::kPort); }

// True once the bridge has closed the connection (read end or reset).
bool closedByPeer(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// The helper's request, timed from connecting to the whole answer.
std::chrono::milliseconds timedStatus(int& status, const std::string& origin = ORVALISE_RELEASED_WEB_APP_ORIGIN) {
  const auto start = Clock::now();
  std::optional<RawHttpReply> reply = sendRawHttp(BridgeProcess::kPort, httpRequest("GET", "/v1/status", origin));
  status = reply ? reply->status : 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hundreds of connections from this one process; a Mac allows 256 open
    // descriptors unless asked.
    platform::raiseOpenFileLimit(2048);
    RunOptions options;
    options.unsetEnvironment = {"ORVALISE_FREEFORM_DATA"};
    // The status alone needs no pairing.
    bridge_ = std::make_unique<BridgeProcess>("orvalise-mac", ORVALISE_RELEASED_WEB_APP_ORIGIN, cache_.path(),
                                              options, BridgeSetup{.pair = false});
  }

  ScratchDir cache_;
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(SlowClients, TricklingHeadsNeitherStarveTheHelperNorLiveLongerThanTheirDeadline) {
  constexpr int kTricklers = 66;
  std::vector<platform::UniqueFd> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(connectToBridge());
    ASSERT_TRUE(tricklers.back());
    ASSERT_EQ(::send(tricklers.back().get(), "GET /v1/status HTTP/1.1\r\n", 25, kSendFlags), 25);
  }
  const auto start = Clock::now();
  std::vector<Clock::duration> closedAfter(kTricklers, Clock::duration::zero());
  int line = 0;
  std::chrono::milliseconds slowest{0};
  while (Clock::now() - start < 12s) {
    // One more header line on every connection still open.
    const std::string header = "X-Line-" + std::to_string(line++) + ": slow\r\n";
    for (int i = 0; i < kTricklers; ++i) {
      if (closedAfter[i] != Clock::duration::zero()) continue;
      if (closedByPeer(tricklers[i].get()) ||
          ::send(tricklers[i].get(), header.data(), header.size(), kSendFlags) < 0) {
        closedAfter[i] = Clock::now() - start;
      }
    }
    int status = 0;
    slowest = std::max(slowest, timedStatus(status));
    EXPECT_EQ(status, 200);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_LT(slowest, 500ms) << "the helper's status request waited behind the tricklers";
  for (int i = 0; i < kTricklers; ++i) {
    // The head deadline is 10 s from connecting, whatever arrives meanwhile.
    EXPECT_NE(closedAfter[i], Clock::duration::zero()) << "connection " << i << " was never closed";
    EXPECT_LT(closedAfter[i], 11s) << "connection " << i;
  }
}

TEST_F(SlowClients, AFloodOfIdleConnectionsMakesRoomForTheHelper) {
  std::vector<platform::UniqueFd> idle;
  for (int i = 0; i < 400; ++i) {
    idle.push_back(connectToBridge());
    ASSERT_TRUE(idle.back()) << i;
  }
  std::this_thread::sleep_for(200ms);
  for (int attempt = 0; attempt < 5; ++attempt) {
    int status = 0;
    EXPECT_LT(timedStatus(status), 500ms);
    EXPECT_EQ(status, 200);
  }
  size_t closed = 0;
  for (const platform::UniqueFd& fd : idle) closed += closedByPeer(fd.get()) ? 1 : 0;
  // At most 256 connections are open at once, the helper's included: the
  // oldest waiters gave way, the first status request took one more place.
  EXPECT_GE(closed, 400u - 256u + 1u);
}

TEST_F(SlowClients, SigtermEndsTheBridgeAtOnceWhileTheyHang) {
  std::vector<platform::UniqueFd> tricklers;
  for (int i = 0; i < 66; ++i) {
    tricklers.push_back(connectToBridge());
    ASSERT_EQ(::send(tricklers.back().get(), "GET /v1/status HTTP/1.1\r\nX: y\r\n", 31, kSendFlags), 31);
  }
  std::this_thread::sleep_for(500ms);
  const auto start = Clock::now();
  std::optional<RunResult> result = bridge_->terminate(10s);
  ASSERT_TRUE(result);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(result->exitStatus, 0);
  EXPECT_EQ(result->err, "");
}

}  // namespace
}  // namespace orvalise::testing
