// Pairing with the bridge's test build over a real loopback socket, the
// pairing codes read from the file its notices go to, on every system; the
// released orvalise-mac where it needs no notice. Every test binds the fixed
// port 48117. The released bridge's pairing through the desktop's
// notification service, and the faults only Linux's tools make, are in
// bridge_pairing_linux_e2e_test.cc.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "tests/bridge_pairing_fixture.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace pairing;

TEST_F(PairingE2E, ThreeWrongCodesEndThePairingAndTheNextWaits) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201);
  const std::string id = Json::parse(started.body).at("id");
  RawHttpReply second = startPairing(webAppOrigin);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(errorCode(second), "pairingInProgress");
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  const std::string right = NoticeLog::codeOf(*notice);
  const std::string wrong = right == "000000" ? "000001" : "000000";
  for (int left : {2, 1, 0}) {
    RawHttpReply refused = sendCode(webAppOrigin, id, wrong);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorCode(refused), "pairingCodeWrong");
    EXPECT_EQ(Json::parse(refused.body).at("attemptsLeft"), left);
    EXPECT_EQ(refused.body.find(right), std::string::npos);
  }
  EXPECT_TRUE(notices_.waitForClose(notice->id, 10s)) << "the notice of the ended pairing stayed";
  RawHttpReply gone = sendCode(webAppOrigin, id, right);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(errorCode(gone), "pairingUnknown");
  RawHttpReply tooSoon = startPairing(webAppOrigin);
  EXPECT_EQ(tooSoon.status, 429);
  EXPECT_EQ(errorCode(tooSoon), "pairingTooSoon");
  ASSERT_TRUE(tooSoon.header("Retry-After"));
  const int wait = std::stoi(*tooSoon.header("Retry-After"));
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 10);
  EXPECT_FALSE(std::ifstream(bridge->pairedBrowsersFile())) << "nothing is kept for a pairing that failed";
}

TEST_F(PairingE2E, ATokenSurvivesARestartAndForgetBrowsersEndsIt) {
  std::string token;
  {
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    token = bridge->token();
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(bridge->terminate(10s));
  }
  EXPECT_EQ(modeOf(configDirectory()), 0700u);
  EXPECT_EQ(modeOf(configDirectory() + "/paired-browsers.json"), 0600u);
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  bridge->setToken(token);
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  EXPECT_EQ(notices_.shown().size(), 1u);

  // While the bridge runs.
  RunResult forgot = forgetBrowsers();
  EXPECT_EQ(forgot.exitStatus, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "Forgot 1 paired browser.\n");
  EXPECT_EQ(forgot.err, "");
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(errorCode(refused), "pairingRequired");
  EXPECT_EQ(forgetBrowsers().out, "Forgot 0 paired browsers.\n");
  // And pairing anew works at once.
  EXPECT_FALSE(bridge->pair().empty());
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  EXPECT_EQ(forgetBrowsers().out, "Forgot 1 paired browser.\n");
}

// The store refused: damaged, or another user's. The bridge does not start,
// says why, and leaves the file as it was; forget-browsers refuses it too.
TEST_F(PairingE2E, ADamagedListOfPairedBrowsersIsRefusedAndLeftAsItIs) {
  platform::createDirectory(BridgeProcess::configHome(cache_.path()));
  platform::createDirectory(configDirectory());
  const std::string file = configDirectory() + "/paired-browsers.json";
  writeFile(file, R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":)");
  RunOptions options;
  options.environment = notices_.environment();
  options.environment["ORVALISE_CACHE_DIR"] = cache_.path();
  options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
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
  EXPECT_EQ(readFile(file), R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":)");
}

}  // namespace
}  // namespace orvalise::testing
