// Pairing where only Linux's tools make or show what is tested, under suite
// names of their own that CTest labels "linux-tools": the released
// orvalise-mac, which shows its codes only through the desktop's
// notification service (here the recorder on a private session bus), and
// the faults root would hide (another user, a failing flush).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/bridge_pairing_fixture.h"
#include "tests/support/notification_recorder.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace pairing;

// The released bridge with the one origin it accepts, pairing through the
// freedesktop.org notification service as it does on a Linux desktop.
class PairingDbusE2E : public PairingE2E {
 protected:
  NotificationRecorder recorder_;
};

// The released bridge, with the one origin it accepts: the whole exchange the
// web app has with it, and the notice exactly as the user sees it.
TEST_F(PairingDbusE2E, TheReleasedBridgePairsAndThenServesThatBrowserOnly) {
  const std::string origin = ORVALISE_RELEASED_WEB_APP_ORIGIN;
  auto bridge = start("orvalise-mac", origin, {.notices = &recorder_, .pair = false});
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
  std::optional<NoticeLog::Notice> notice = recorder_.waitForNotice(0, 10s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, "Orvalise pairing code");
  const std::string code = NoticeLog::codeOf(*notice);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << notice->body;
  EXPECT_EQ(notice->body, code.substr(0, 3) + " " + code.substr(3) + "\n" + std::string(kAdvice));
  EXPECT_EQ(notice->timeout, 120'000);
  EXPECT_EQ(started.body.find(code), std::string::npos);

  RawHttpReply granted = sendCode(origin, id, code);
  ASSERT_EQ(granted.status, 201) << granted.body;
  const std::string token = Json::parse(granted.body).at("token");
  EXPECT_EQ(granted.body, R"({"format":"orvalise.bridge-pairing-token","version":1,"token":")" + token + R"("})");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(recorder_.waitForClose(notice->id, 10s)) << "the notice was not withdrawn";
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

TEST_F(PairingDbusE2E, WithoutANotificationServicePairingIsUnavailableAndKeepsNothing) {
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
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(1, 10s);
  ASSERT_TRUE(notice);
  RawHttpReply failed = sendCode(webAppOrigin, Json::parse(started.body).at("id"), NoticeLog::codeOf(*notice));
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
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(1, 10s);
  ASSERT_TRUE(notice);
  const std::string code = NoticeLog::codeOf(*notice);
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
