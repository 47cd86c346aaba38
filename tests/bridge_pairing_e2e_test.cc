// Pairing with the real bridges over a real loopback socket, the notices
// going to the desktop's notification service on a private session bus: the
// released orvalise-mac with the web app origin it was built for, and the
// test build. Every test binds the fixed port 48117.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/notification_recorder.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int kPort = BridgeProcess::kPort;
constexpr std::string_view kAdvice =
    "Enter this code in the Orvalise web app to let it export your Freeform boards. If you did not just ask for "
    "this, ignore this message.";

std::string errorCode(const RawHttpReply& reply) {
  try {
    return Json::parse(reply.body).at("code");
  } catch (const std::exception&) {
    return "not an error document: " + reply.body;
  }
}

RawHttpReply send(const std::string& text) { return sendRawHttp(kPort, text).value_or(RawHttpReply{}); }

RawHttpReply startPairing(const std::string& origin) {
  return send(httpRequest("POST", "/v1/pairings", origin, "Content-Length: 0\r\n"));
}

RawHttpReply sendCode(const std::string& origin, const std::string& id, const std::string& code) {
  const std::string body = R"({"code":")" + code + R"("})";
  return send(httpRequest("POST", "/v1/pairings/" + id + "/token", origin,
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n") +
              body);
}

// Every route that needs a paired browser, with identifiers that would be
// well-formed.
std::vector<std::pair<std::string, std::string>> guardedRoutes() {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string board = "/v1/snapshots/" + id + "/boards/" + LiveFreeform::kBoard;
  return {{"POST", "/v1/snapshots"},
          {"DELETE", "/v1/snapshots/" + id},
          {"GET", "/v1/snapshots/" + id + "/catalog"},
          {"GET", board + "/records"},
          {"POST", board + "/assets"},
          {"GET", board + "/files/" + std::string(64, 'a') + ".png"},
          {"POST", "/v1/clipboard"},
          {"DELETE", "/v1/pairing"}};
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PairingE2E : public ::testing::Test {
 protected:
  std::unique_ptr<BridgeProcess> start(const std::string& program, const std::string& origin, BridgeSetup setup = {}) {
    RunOptions options;
    options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
    if (!setup.notices) setup.notices = &notices_;
    return std::make_unique<BridgeProcess>(program, origin, cache_.path(), options, setup);
  }
  std::string configDirectory() const { return BridgeProcess::configHome(cache_.path()) + "/orvalise"; }
  RunResult forgetBrowsers() {
    RunOptions options;
    options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
    options.timeout = 20s;
    return run({binary("orvalise-mac"), "forget-browsers"}, options);
  }

  LiveFreeform live_;
  ScratchDir cache_;
  NotificationRecorder notices_;
};

// The released bridge, with the one origin it accepts: the whole exchange the
// web app has with it, and the notice exactly as the user sees it.
TEST_F(PairingE2E, TheReleasedBridgePairsAndThenServesThatBrowserOnly) {
  const std::string origin = ORVALISE_RELEASED_WEB_APP_ORIGIN;
  auto bridge = start("orvalise-mac", origin, {.pair = false});
  for (const auto& [method, path] : guardedRoutes()) {
    RawHttpReply refused = bridge->call(method, path, method == "GET" ? "" : "Content-Length: 0\r\n");
    EXPECT_EQ(refused.status, 401) << method << " " << path;
    EXPECT_EQ(errorCode(refused), "pairingRequired") << method << " " << path;
    EXPECT_EQ(refused.header("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), origin);
  }
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), false);

  RawHttpReply preflight = send(httpRequest("OPTIONS", "/v1/pairings/x/token", origin,
                                            "Access-Control-Request-Method: POST\r\n"
                                            "Access-Control-Request-Headers: authorization,content-type\r\n"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");

  RawHttpReply started = startPairing(origin);
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string id = Json::parse(started.body).at("id");
  EXPECT_EQ(started.body,
            R"({"format":"orvalise.bridge-pairing","version":1,"id":")" + id + R"(","expiresInSeconds":120})");
  std::optional<NotificationRecorder::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, "Orvalise pairing code");
  const std::string code = NotificationRecorder::codeOf(*notice);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << notice->body;
  EXPECT_EQ(notice->body, code.substr(0, 3) + " " + code.substr(3) + "\n" + std::string(kAdvice));
  EXPECT_EQ(notice->timeout, 120'000);
  EXPECT_EQ(started.body.find(code), std::string::npos);

  RawHttpReply granted = sendCode(origin, id, code);
  ASSERT_EQ(granted.status, 201) << granted.body;
  const std::string token = Json::parse(granted.body).at("token");
  EXPECT_EQ(granted.body, R"({"format":"orvalise.bridge-pairing-token","version":1,"token":")" + token + R"("})");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(notices_.waitForClose(notice->id, 10s)) << "the notice was not withdrawn";
  EXPECT_EQ(sendCode(origin, id, code).status, 404) << "a code worked twice";

  // Past the check: the released bridge takes a snapshot of the fixture's
  // database, and then refuses its schema, as it must.
  bridge->setToken(token);
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), true);
  RawHttpReply created = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  ASSERT_EQ(created.status, 201) << created.body;
  RawHttpReply catalog = bridge->call("GET", "/v1/snapshots/" + std::string(Json::parse(created.body).at("id")) +
                                                 "/catalog");
  EXPECT_EQ(catalog.status, 422);
  EXPECT_EQ(errorCode(catalog), "unsupportedSchema");
  // The token is nowhere in the store, only its hash.
  EXPECT_EQ(readFile(bridge->pairedBrowsersFile()).find(token), std::string::npos);

  // Forgotten by its own DELETE, it opens nothing any more.
  EXPECT_EQ(bridge->call("DELETE", "/v1/pairing").status, 204);
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 401);
  EXPECT_EQ(bridge->call("DELETE", "/v1/pairing").status, 401);
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), false);
}

TEST_F(PairingE2E, ThreeWrongCodesEndThePairingAndTheNextWaits) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201);
  const std::string id = Json::parse(started.body).at("id");
  RawHttpReply second = startPairing(webAppOrigin);
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(errorCode(second), "pairingInProgress");
  std::optional<NotificationRecorder::Notice> notice = notices_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  const std::string right = NotificationRecorder::codeOf(*notice);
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

TEST_F(PairingE2E, WithoutANotificationServicePairingIsUnavailableAndKeepsNothing) {
  NotificationRecorder empty(false);
  const std::string origin = ORVALISE_RELEASED_WEB_APP_ORIGIN;
  auto bridge = start("orvalise-mac", origin, {.notices = &empty, .pair = false});
  RawHttpReply refused = startPairing(origin);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(errorCode(refused), "pairingUnavailable");
  // Nothing is kept: not a pairing, nor a cool-down.
  EXPECT_EQ(startPairing(origin).status, 503);
  EXPECT_FALSE(std::ifstream(bridge->pairedBrowsersFile()));
}

// The store refused: damaged, or another user's. The bridge does not start,
// says why, and leaves the file as it was; forget-browsers refuses it too.
TEST_F(PairingE2E, ADamagedListOfPairedBrowsersIsRefusedAndLeftAsItIs) {
  platform::createDirectory(BridgeProcess::configHome(cache_.path()));
  platform::createDirectory(configDirectory());
  const std::string file = configDirectory() + "/paired-browsers.json";
  writeFile(file, R"({"format":"orvalise.paired-browsers","version":1,"browsers":[{"tokenSha256":)");
  RunOptions options;
  options.environment = {{"ORVALISE_CACHE_DIR", cache_.path()},
                         {"XDG_CONFIG_HOME", BridgeProcess::configHome(cache_.path())},
                         {"DBUS_SESSION_BUS_ADDRESS", notices_.address()}};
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

// What root would hide: another user's file, a flush that fails, and another
// user of the same machine. Labelled linux-tools.
class PairingLinuxE2E : public PairingE2E {};

TEST_F(PairingLinuxE2E, AListOfAnotherUsersIsRefusedAndLeftAsItIs) {
  {
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    ASSERT_TRUE(bridge->terminate(10s));
  }
  const std::string file = configDirectory() + "/paired-browsers.json";
  const std::string before = readFile(file);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  RunResult forgot = forgetBrowsers();
  EXPECT_EQ(forgot.exitStatus, 1);
  EXPECT_EQ(forgot.err, "orvalise-mac: Could not use the list of paired browsers \"" + file +
                            "\": it belongs to another user, and was left as it is\n");
  EXPECT_EQ(readFile(file), before);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// Every flush fails while the bridge saves a new token: the answer is 500,
// the old list stays exactly as it was with no hidden file beside it, and
// the browser paired before keeps its access.
TEST_F(PairingLinuxE2E, AFlushFailureWhileSavingFailsThePairingAndKeepsTheOldList) {
  std::string token;
  {
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    token = bridge->token();
    ASSERT_TRUE(bridge->terminate(10s));
  }
  const std::string file = configDirectory() + "/paired-browsers.json";
  const std::string before = readFile(file);
  ScratchDir trace;
  auto bridge = start("orvalise-mac-fixture", webAppOrigin,
                      {.pair = false,
                       .launcher = {"strace", "-f", "-qq", "-o", trace.at("strace.log"), "-e", "trace=fsync", "-e",
                                    "inject=fsync:error=EIO"}});
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201) << started.body;
  std::optional<NotificationRecorder::Notice> notice = notices_.waitForNotice(1, 10s);
  ASSERT_TRUE(notice);
  RawHttpReply failed = sendCode(webAppOrigin, Json::parse(started.body).at("id"), NotificationRecorder::codeOf(*notice));
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(errorCode(failed), "systemFailure");
  EXPECT_NE(Json::parse(failed.body).at("message").get<std::string>().find("Could not flush"), std::string::npos);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(listDirectory(configDirectory()), std::vector<std::string>{"paired-browsers.json"});
  bridge->setToken(token);
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), true);
  // strace would only detach on SIGTERM: the bridge itself is told.
  std::ifstream children("/proc/" + std::to_string(bridge->child().pid()) + "/task/" +
                         std::to_string(bridge->child().pid()) + "/children");
  pid_t traced = 0;
  ASSERT_TRUE(children >> traced);
  ASSERT_EQ(::kill(traced, SIGTERM), 0);
  EXPECT_TRUE(bridge->child().wait(10s));
}

// Another user of the same machine, with the web app's Origin forged and no
// token, while the user's own browser is paired: every guarded route is 401,
// the status tells nothing of the pairing, and a pairing it starts shows its
// code only on the user's screen, never in an answer.
TEST_F(PairingLinuxE2E, AnotherUserWithAForgedOriginGetsNothing) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin);
  ASSERT_FALSE(bridge->token().empty());
  ASSERT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  auto asNobody = [&](const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  "curl",    "-s",            "-i",            "-X",
                                  method,    "-H",            "Origin: " + std::string(webAppOrigin)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:48117" + path);
    RunOptions options;
    options.timeout = 20s;
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
  };
  auto statusOf = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n")); };
  for (const auto& [method, path] : guardedRoutes()) {
    std::string answer = asNobody(method, path);
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 401 Unauthorized") << method << " " << path;
    EXPECT_NE(answer.find(R"("code":"pairingRequired")"), std::string::npos) << answer;
  }
  // A forged token is no better.
  EXPECT_EQ(statusOf(asNobody("POST", "/v1/snapshots", {"-H", "Authorization: Bearer " + std::string(43, 'A')})),
            "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(asNobody("GET", "/v1/status").find(R"("paired":false)"), std::string::npos);

  std::string started = asNobody("POST", "/v1/pairings");
  EXPECT_EQ(statusOf(started), "HTTP/1.1 201 Created");
  std::optional<NotificationRecorder::Notice> notice = notices_.waitForNotice(1, 10s);
  ASSERT_TRUE(notice);
  const std::string code = NotificationRecorder::codeOf(*notice);
  EXPECT_EQ(started.find(code), std::string::npos);
  EXPECT_EQ(started.find(code.substr(0, 3) + " " + code.substr(3)), std::string::npos);
  // Guessing costs the pairing after three tries.
  const std::string id = Json::parse(started.substr(started.find("\r\n\r\n") + 4)).at("id");
  const std::string wrong = code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 3; ++i) {
    std::string answer = asNobody("POST", "/v1/pairings/" + id + "/token",
                                  {"-H", "Content-Type: application/json", "--data", R"({"code":")" + wrong + R"("})"});
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(answer.find(code), std::string::npos);
  }
  std::string late = asNobody("POST", "/v1/pairings/" + id + "/token",
                              {"-H", "Content-Type: application/json", "--data", R"({"code":")" + code + R"("})"});
  EXPECT_EQ(statusOf(late), "HTTP/1.1 404 Not Found");
  // The user's own browser goes on.
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
}

}  // namespace
}  // namespace orvalise::testing
