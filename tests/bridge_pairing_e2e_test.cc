// Pairing with the bridge's test build over a real loopback socket, the
// pairing codes read from the file its notices go to, on every system; the
// released orvalise-mac where it needs no notice. Every test binds the fixed
// port 48117. The released bridge's pairing through the desktop's
// notification service, and the faults only Linux's tools make, are in
// bridge_pairing_linux_e2e_test.cc.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>

#include "platform/files/files.h"
#include "tests/bridge_pairing_fixture.h"
#include "tests/fixtures/pairing_clock_variable.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace pairing;

// The bridge starts unpaired, so the pairing opened here is its first and its code is in notice 0.
// This test runs on the real clock, unlike TheWaitDoublesAndOutlivesARestart, so it can check only
// the range of the wait.
TEST_F(PairingE2E, ThreeWrongCodesEndThePairingAndTheNextWaits) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201);
  const std::string id = Json::parse(started.body).at("id");
  // Asked while the first pairing is still open: one pairing runs at a time, and the refused
  // request must not disturb it, since its id is used below.
  RawHttpReply second = startPairing(webAppOrigin);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(errorCode(second), "pairingInProgress");
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  const std::string right = NoticeLog::codeOf(*notice);
  // Never the right code by chance: 000000 is sent unless that is the code, and then 000001.
  const std::string wrong = right == "000000" ? "000001" : "000000";
  // Three tries in all, so the answers count down 2, 1, 0. None of them may give away the right
  // code.
  for (int left : {2, 1, 0}) {
    RawHttpReply refused = sendCode(webAppOrigin, id, wrong);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorCode(refused), "pairingCodeWrong");
    EXPECT_EQ(Json::parse(refused.body).at("attemptsLeft"), left);
    EXPECT_EQ(refused.body.find(right), std::string::npos);
  }
  EXPECT_TRUE(notices_.waitForClose(notice->id, 10s)) << "the notice of the ended pairing stayed";
  // The third wrong code removed the pairing itself, so even the right code now finds nothing
  // under this id.
  RawHttpReply gone = sendCode(webAppOrigin, id, right);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(errorCode(gone), "pairingUnknown");
  RawHttpReply tooSoon = startPairing(webAppOrigin);
  EXPECT_EQ(tooSoon.status, 429);
  EXPECT_EQ(errorCode(tooSoon), "pairingTooSoon");
  ASSERT_TRUE(tooSoon.header("Retry-After"));
  // Up to 10 seconds, less whatever has passed since the third wrong code.
  const int wait = std::stoi(*tooSoon.header("Retry-After"));
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 10);
  EXPECT_FALSE(std::ifstream(bridge->pairedBrowsersFile())) << "nothing is kept for a pairing that failed";
}

// A client that announces "Expect: 100-continue" waits for the bridge to
// ask for the code before it sends it; asked at once, it pairs. Sent to a
// route that never reads a body, the same request gets its final answer at
// once instead.
TEST_F(PairingE2E, AClientThatWaitsForContinueIsAskedForTheCode) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201);
  const std::string id = Json::parse(started.body).at("id");
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  const std::string body = R"({"code":")" + NoticeLog::codeOf(*notice) + R"("})";
  const std::string head =
      "POST /v1/pairings/" + id + "/token HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: " + std::string(webAppOrigin) +
      "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  platform::UniqueFd fd = sendRequest(kPort, head);
  ASSERT_TRUE(fd);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string received(interim.size(), '\0');
  // Nothing but the interim answer can come before the body is sent.
  ASSERT_EQ(::recv(fd.get(), received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(interim.size()));
  EXPECT_EQ(received, interim);
  ASSERT_EQ(::send(fd.get(), body.data(), body.size(), kSendFlags), static_cast<ssize_t>(body.size()));
  RawHttpReply paired = receiveReply(fd.get());
  EXPECT_EQ(paired.status, 201) << paired.body;
  EXPECT_EQ(Json::parse(paired.body).at("format"), "orvalise.bridge-pairing-token");

  // A body larger than any route reads: the final answer, without a 100.
  RawHttpReply refused = sendRawHttp(kPort, httpRequest("POST", "/v1/snapshots", webAppOrigin,
                                                        "Expect: 100-continue\r\nContent-Length: 5000\r\n"))
                             .value_or(RawHttpReply{});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(errorCode(refused), "bodyNotAccepted");
}

// The token is carried from one bridge process to the next by the store alone, and is then revoked
// by a separate process while the second bridge runs.
TEST_F(PairingE2E, ATokenSurvivesARestartAndForgetBrowsersEndsIt) {
  std::string token;
  {
    // This bridge lives only in this block: it must have ended before the next one can bind the
    // same fixed port.
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    token = bridge->token();
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(bridge->terminate(10s));
  }
  EXPECT_EQ(modeOf(configDirectory()), 0700u);
  EXPECT_EQ(modeOf(configDirectory() + "/paired-browsers.json"), 0600u);
  // Started without pairing, so the 201 below can come only from the token the first bridge
  // stored.
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  bridge->setToken(token);
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  // The one notice is the first bridge's; the restart needed no new code.
  EXPECT_EQ(notices_.shown().size(), 1u);

  // While the bridge runs.
  RunResult forgot = forgetBrowsers();
  EXPECT_EQ(forgot.exitStatus, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "Forgot 1 paired browser.\n");
  EXPECT_EQ(forgot.err, "");
  // The same request that was answered 201 above: the running bridge must take notice of a list
  // that another process changed, without a restart.
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(errorCode(refused), "pairingRequired");
  EXPECT_EQ(forgetBrowsers().out, "Forgot 0 paired browsers.\n");
  // And pairing anew works at once.
  EXPECT_FALSE(bridge->pair().empty());
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  EXPECT_EQ(forgetBrowsers().out, "Forgot 1 paired browser.\n");
}

// A code typed as the notice shows it pairs; one that is not six digits is
// refused and costs no try.
TEST_F(PairingE2E, ACodeWithItsSpacePairsAndAMalformedOneCostsNoTry) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201);
  const std::string id = Json::parse(started.body).at("id");
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  const std::string code = NoticeLog::codeOf(*notice);
  // For the code 123456 these are 12345, 1234560 and "12 3456": too short, too long, and with the
  // space in the wrong place. The space is accepted only after the third digit.
  for (const std::string& malformed : {code.substr(0, 5), code + "0", code.substr(0, 2) + " " + code.substr(2)}) {
    RawHttpReply refused = sendCode(webAppOrigin, id, malformed);
    EXPECT_EQ(refused.status, 400) << malformed;
    EXPECT_EQ(errorCode(refused), "malformedRequest") << malformed;
  }
  // The first well-formed wrong code leaves 2 of 3 tries, which shows that the three malformed
  // ones before it were not counted.
  RawHttpReply wrong = sendCode(webAppOrigin, id, code == "000000" ? "000001" : "000000");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(Json::parse(wrong.body).at("attemptsLeft"), 2) << "a malformed code cost a try";
  RawHttpReply granted = sendCode(webAppOrigin, id, code.substr(0, 3) + " " + code.substr(3));
  ASSERT_EQ(granted.status, 201) << granted.body;
  bridge->setToken(Json::parse(granted.body).at("token"));
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), true);
}

// The test build's pairing clock stands still at the seconds in a file the
// test writes: each pairing that ends with three wrong codes doubles the
// wait, one notice says so and stays, and a restarted bridge keeps the wait;
// the store's looser modes are tightened when it starts. A token starts the
// count anew.
TEST_F(PairingE2E, TheWaitDoublesAndOutlivesARestart) {
  const std::string clock = cache_.at("clock");
  auto setClock = [&](long long seconds) { writeFile(clock, std::to_string(seconds)); };
  long long now = 1'800'000'000;
  setClock(now);
  auto startWithClock = [&] {
    RunOptions options;
    options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
    options.environment[kPairingClockVariable] = clock;
    return std::make_unique<BridgeProcess>("orvalise-mac-fixture", webAppOrigin, cache_.path(), options,
                                           BridgeSetup{.notices = &notices_, .pair = false});
  };
  auto failAPairing = [&] {
    const size_t before = notices_.shown().size();
    RawHttpReply started = startPairing(webAppOrigin);
    EXPECT_EQ(started.status, 201) << started.body;
    std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(before, 10s);
    if (started.status != 201 || !notice) return;
    const std::string id = Json::parse(started.body).at("id");
    RawHttpReply busy = startPairing(webAppOrigin);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.header("Retry-After"), "120");
    const int right = std::stoi(NoticeLog::codeOf(*notice));
    for (int wrong = 0, tries = 0; tries < 3; ++wrong) {
      if (wrong == right) continue;
      const std::string digits = std::to_string(wrong);
      EXPECT_EQ(sendCode(webAppOrigin, id, std::string(6 - digits.size(), '0') + digits).status, 403);
      ++tries;
    }
  };
  auto retryAfter = [&] {
    RawHttpReply refused = startPairing(webAppOrigin);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.header("Access-Control-Expose-Headers"), "Content-Disposition, Retry-After, WWW-Authenticate");
    return refused.header("Retry-After").value_or("none");
  };
  auto failureNotices = [&] {
    std::vector<NoticeLog::Notice> failed;
    for (const NoticeLog::Notice& notice : notices_.shown()) {
      if (notice.summary == "Orvalise pairing failed") failed.push_back(notice);
    }
    return failed;
  };

  auto bridge = startWithClock();
  failAPairing();
  EXPECT_EQ(retryAfter(), "10");
  ASSERT_TRUE(eventually([&] { return failureNotices().size() == 1; }));
  const NoticeLog::Notice failed = failureNotices()[0];
  EXPECT_EQ(failed.body,
            "Someone entered 3 wrong pairing codes. If this was not you, a program on this computer is trying to "
            "reach your Freeform boards.");
  EXPECT_GE(failed.timeout, 3'600'000);
  setClock(now += 10);
  failAPairing();
  EXPECT_EQ(retryAfter(), "20");
  setClock(now += 5);
  EXPECT_EQ(retryAfter(), "15");
  EXPECT_EQ(failureNotices().size(), 1u) << "a second notice within the hour";
  std::vector<uint32_t> closed = notices_.closed();
  EXPECT_EQ(std::find(closed.begin(), closed.end(), failed.id), closed.end()) << "the failure notice was withdrawn";
  ASSERT_TRUE(bridge->terminate(10s));

  const std::string store = configDirectory() + "/pairing-failures.json";
  EXPECT_EQ(Json::parse(readFile(store)).at("failedPairings"), 2);
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(configDirectory().c_str(), 0755), 0);
  bridge = startWithClock();
  EXPECT_EQ(modeOf(configDirectory()), 0700u);
  EXPECT_EQ(modeOf(store), 0600u);
  EXPECT_EQ(retryAfter(), "15") << "the restart shortened the wait";
  setClock(now += 15);
  EXPECT_FALSE(bridge->pair().empty());
  EXPECT_EQ(Json::parse(readFile(store)).at("failedPairings"), 0);
  failAPairing();
  EXPECT_EQ(retryAfter(), "10") << "a token did not start the count anew";
}

// The store refused: damaged, or another user's. The bridge does not start,
// says why, and leaves the file as it was; forget-browsers refuses it too.
TEST_F(PairingE2E, ADamagedListOfPairedBrowsersIsRefusedAndLeftAsItIs) {
  // No bridge has run yet in this test, so the directories are made here, the outer one first.
  platform::createDirectory(BridgeProcess::configHome(cache_.path()));
  platform::createDirectory(configDirectory());
  const std::string file = configDirectory() + "/paired-browsers.json";
  // JSON cut off in the middle of an entry.
  writeFile(file, R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":)");
  RunOptions options;
  options.environment = notices_.environment();
  options.environment["ORVALISE_CACHE_DIR"] = cache_.path();
  options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
  // The bridge is expected to exit by itself; if it served instead, the timeout would end the run.
  options.timeout = 20s;
  const std::string message = "orvalise-mac: Could not use the list of paired browsers \"" + file +
                              "\": it is damaged, and was left as it is (remove it to pair browsers anew)\n";
  RunResult bridge = run({binary("orvalise-mac"), "bridge"}, options);
  EXPECT_EQ(bridge.exitStatus, 1);
  EXPECT_EQ(bridge.out, "") << "a bridge that never served must not say it listens";
  EXPECT_EQ(bridge.err, message);
  RunResult forgot = forgetBrowsers();
  EXPECT_EQ(forgot.exitStatus, 1);
  EXPECT_EQ(forgot.out, "");
  EXPECT_EQ(forgot.err, message);
  // Checked after both programs have refused the file, so neither may have rewritten it.
  EXPECT_EQ(readFile(file), R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":)");
}

}  // namespace
}  // namespace orvalise::testing
