// The released bridge while every look at Freeform's data is slow: a library
// preloaded into it makes each open below the data directory wait seconds,
// as a Mac does from macOS 14 while it asks the user whether the program may
// read another app's container. The status and a CORS preflight are still
// answered from memory at once, the status follows once a look ends, and
// SIGTERM ends the bridge without waiting for a look.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/bridge_process.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SlowFreeformData : public ::testing::Test {
 protected:
  // Each open below the data directory waits `delay`.
  std::unique_ptr<BridgeProcess> start(std::chrono::milliseconds delay) {
    writeFile(data_.at("boards.db"), "not read: only opened and closed");
    RunOptions options;
    options.environment = {{"ORVALISE_FREEFORM_DATA", data_.path()},
                           {"LD_PRELOAD", ORVALISE_SLOW_READS_LIBRARY},
                           {"ORVALISE_TEST_SLOW_PATH", data_.path()},
                           {"ORVALISE_TEST_OPEN_DELAY_MS", std::to_string(delay.count())},
                           {"ASAN_OPTIONS", sanitizerOptionsWith("verify_asan_link_order=0")}};
    // Only the status and preflights are asked: they need no pairing.
    return std::make_unique<BridgeProcess>("orvalise-mac", webAppOrigin, cache_.path(), options,
                                           BridgeSetup{.pair = false});
  }

  ScratchDir data_;
  ScratchDir cache_;
};

// A request from the web app, timed from connecting to the whole answer.
std::pair<RawHttpReply, Clock::duration> timed(const std::string& method, const std::string& extraHeaders = "") {
  const auto begin = Clock::now();
  std::optional<RawHttpReply> reply =
      sendRawHttp(BridgeProcess::kPort, httpRequest(method, "/v1/status", webAppOrigin, extraHeaders));
  return {reply.value_or(RawHttpReply{}), Clock::now() - begin};
}

TEST_F(SlowFreeformData, StatusAndPreflightAnswerAtOnceWhileALookWaits) {
  // Each look takes 4 s; the bridge waits 1 s for the first before it serves.
  std::unique_ptr<BridgeProcess> bridge = start(4000ms);
  std::vector<std::string> states;
  Clock::duration slowestStatus{}, slowestPreflight{};
  const auto begin = Clock::now();
  // Long enough for the first look and one more asked for by the status.
  while (Clock::now() - begin < 14s) {
    // Both at once, as a page and the helper may ask: neither may wait
    // behind the other, nor behind a look.
    std::future<std::pair<RawHttpReply, Clock::duration>> asked = std::async(std::launch::async, [] {
      return timed("OPTIONS", "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n");
    });
    auto [status, statusTook] = timed("GET");
    auto [preflight, preflightTook] = asked.get();
    ASSERT_EQ(status.status, 200) << status.body;
    const std::string state = nlohmann::json::parse(status.body).at("freeformData");
    if (states.empty() || states.back() != state) states.push_back(state);
    slowestStatus = std::max(slowestStatus, statusTook);
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network"), "true");
    slowestPreflight = std::max(slowestPreflight, preflightTook);
    std::this_thread::sleep_for(100ms);
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("[ slow Freeform data ] slowest status %lld ms, slowest preflight %lld ms\n",
              static_cast<long long>(ms(slowestStatus)), static_cast<long long>(ms(slowestPreflight)));
  // A look takes 4 s: an answer that waited for one would take seconds.
  EXPECT_LT(slowestStatus, 1s);
  EXPECT_LT(slowestPreflight, 1s);
  // Unknown until the first look ends, then what it found.
  EXPECT_EQ(states, (std::vector<std::string>{"inaccessible", "available"}));
}

TEST_F(SlowFreeformData, SigtermEndsTheBridgeWithoutWaitingForALook) {
  // The first look is still waiting when the bridge is asked to end.
  std::unique_ptr<BridgeProcess> bridge = start(20000ms);
  const auto begin = Clock::now();
  std::optional<RunResult> result = bridge->terminate(15s);
  ASSERT_TRUE(result) << "the bridge waited for the look";
  EXPECT_LT(Clock::now() - begin, 10s);
  EXPECT_EQ(result->exitStatus, 0);
  EXPECT_EQ(result->err, "");
}

}  // namespace
}  // namespace orvalise::testing
