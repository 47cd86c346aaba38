// Pairing where only Linux's tools make or show what is tested, under suite
// names of their own that CTest labels "linux-tools": the released
// orvalise-mac, which shows its codes only through the desktop's
// notification service (here the recorder on a private session bus), and
// the faults root would hide (another user, a failing flush, a kernel that
// cannot be asked who is at the other end).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "tests/bridge_pairing_fixture.h"
#include "tests/support/faults.h"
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
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  // The store flushes when the code is asked for, so a code is shown.
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201) << started.body;
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(1, 10s);
  ASSERT_TRUE(notice);
  // From here on every flush of every thread fails.
  const std::string pid = std::to_string(bridge->child().pid());
  ScratchDir trace;
  Child tracer({"strace", "-f", "-qq", "-p", pid, "-o", trace.at("strace.log"), "-e", "trace=fsync", "-e",
                "inject=fsync:error=EIO"});
  ASSERT_TRUE(eventually([&] {
    for (const std::string& thread : listDirectory("/proc/" + pid + "/task")) {
      const std::string status = readFile("/proc/" + pid + "/task/" + thread + "/status");
      if (status.find("TracerPid:\t0\n") != std::string::npos) return false;
    }
    return true;
  }));
  RawHttpReply failed = sendCode(webAppOrigin, Json::parse(started.body).at("id"), NoticeLog::codeOf(*notice));
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(errorCode(failed), "systemFailure");
  EXPECT_NE(Json::parse(failed.body).at("message").get<std::string>().find("Could not flush"), std::string::npos);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(listDirectory(configDirectory()), std::vector<std::string>{"paired-browsers.json"});
  // A store that cannot flush shows no code: the next pairing fails before
  // one is drawn, once the wait after a pairing without a token is over.
  RawHttpReply tooSoon = startPairing(webAppOrigin);
  EXPECT_EQ(tooSoon.status, 429);
  EXPECT_EQ(errorCode(tooSoon), "pairingTooSoon");
  ASSERT_TRUE(tooSoon.header("Retry-After"));
  EXPECT_GE(std::stoi(*tooSoon.header("Retry-After")), 1);
  EXPECT_LE(std::stoi(*tooSoon.header("Retry-After")), 10);
  // strace detaches on SIGTERM and leaves the bridge running.
  tracer.signal(SIGTERM);
  ASSERT_TRUE(tracer.wait(10s));
  bridge->setToken(token);
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), true);
  EXPECT_EQ(notices_.shown().size(), 2u) << "a code was shown that could never pair";
  ASSERT_TRUE(bridge->terminate(10s));
}

// Makes a directory immutable (chattr +i) for its life: not even root may
// create or remove anything in it.
class Immutable {
 public:
  explicit Immutable(std::string directory) : directory_(std::move(directory)) {
    made_ = run({"chattr", "+i", directory_}).exitStatus == 0;
  }
  ~Immutable() {
    if (made_) run({"chattr", "-i", directory_});
  }
  bool made() const { return made_; }

 private:
  std::string directory_;
  bool made_ = false;
};

// A configuration folder the bridge may read but not write, made so before
// it starts (a read-only mount) or while it runs (immutable): no code is
// ever shown that could not pair, and nothing is left in the folder.
TEST_F(PairingLinuxE2E, AStoreThatCannotBeWrittenShowsNoCode) {
  {
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    ASSERT_TRUE(bridge->terminate(10s));
  }
  const std::vector<std::string> before = listDirectory(configDirectory());
  const size_t shown = notices_.shown().size();
  struct Case {
    const char* name;
    bool readOnlyMount;
  };
  for (const Case& how : {Case{"read-only mount", true}, Case{"immutable", false}}) {
    if (how.readOnlyMount && !readOnlyMountsPossible()) continue;
    BridgeSetup setup{.pair = false};
    if (how.readOnlyMount) setup.launcher = withReadOnly(configDirectory(), {});
    auto bridge = start("orvalise-mac-fixture", webAppOrigin, setup);
    std::optional<Immutable> immutable;
    if (!how.readOnlyMount) {
      immutable.emplace(configDirectory());
      ASSERT_TRUE(immutable->made()) << "chattr +i is not possible here";
    }
    RawHttpReply started = startPairing(webAppOrigin);
    EXPECT_EQ(started.status, 500) << how.name << ": " << started.body;
    EXPECT_EQ(errorCode(started), "systemFailure") << how.name;
    immutable.reset();
    std::optional<RunResult> ended = bridge->terminate(10s);
    ASSERT_TRUE(ended) << how.name;
    EXPECT_EQ(notices_.shown().size(), shown) << how.name << ": a code was shown that could never pair";
    EXPECT_EQ(listDirectory(configDirectory()), before) << how.name;
  }
}

// The folder becomes immutable once a code is shown: each wrong code is
// still told as such, the third with attemptsLeft 0 and the wait after it,
// and the count that could not be saved is logged once.
TEST_F(PairingLinuxE2E, TheThirdWrongCodeIs403AlsoWhenItsCountCannotBeSaved) {
  {
    auto bridge = start("orvalise-mac-fixture", webAppOrigin);
    ASSERT_TRUE(bridge->terminate(10s));
  }
  auto bridge = start("orvalise-mac-fixture", webAppOrigin, {.pair = false});
  const size_t shown = notices_.shown().size();
  RawHttpReply started = startPairing(webAppOrigin);
  ASSERT_EQ(started.status, 201) << started.body;
  std::optional<NoticeLog::Notice> notice = notices_.waitForNotice(shown, 10s);
  ASSERT_TRUE(notice);
  const std::string code = NoticeLog::codeOf(*notice);
  const std::string wrong = code == "000000" ? "000001" : "000000";
  std::optional<Immutable> immutable(std::in_place, configDirectory());
  ASSERT_TRUE(immutable->made()) << "chattr +i is not possible here";
  for (int left : {2, 1, 0}) {
    RawHttpReply reply = sendCode(webAppOrigin, Json::parse(started.body).at("id"), wrong);
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_EQ(errorCode(reply), "pairingCodeWrong");
    EXPECT_EQ(Json::parse(reply.body).value("attemptsLeft", -1), left) << reply.body;
  }
  EXPECT_EQ(startPairing(webAppOrigin).status, 429);
  immutable.reset();
  std::optional<RunResult> ended = bridge->terminate(10s);
  ASSERT_TRUE(ended);
  const std::string logged = "the count of failed pairings was not saved: ";
  const size_t first = ended->err.find(logged);
  EXPECT_NE(first, std::string::npos) << ended->err;
  EXPECT_EQ(ended->err.find(logged, first + 1), std::string::npos) << ended->err;
}

// Another user of the same machine, with the web app's Origin forged, while
// the user's own browser is paired and has a snapshot: every route with each
// of its methods, the preflights, a path of none, a forged Host and a forged
// token are all answered 403 anotherUser, without CORS fields; no pairing is
// started, no notice shown, no snapshot made or removed.
TEST_F(PairingLinuxE2E, AnotherUserGetsOnly403AndStartsNothing) {
  auto bridge = start("orvalise-mac-fixture", webAppOrigin);
  ASSERT_FALSE(bridge->token().empty());
  RawHttpReply created = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  ASSERT_EQ(created.status, 201);
  const std::string snapshot = Json::parse(created.body).at("id");
  const size_t noticesBefore = notices_.shown().size();
  const std::vector<std::string> snapshotsBefore = listDirectory(bridge->workDirectory() + "/snapshots");

  auto asNobody = [&](const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-i",
                                  "-H",      "Origin: " + std::string(webAppOrigin)};
    if (method == "HEAD") {
      argv.push_back("-I");
    } else {
      argv.insert(argv.end(), {"-X", method});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:48117" + path);
    RunOptions options;
    options.timeout = 20s;
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
  };
  const std::string board = "/v1/snapshots/" + snapshot + "/boards/" + LiveFreeform::kBoard;
  const std::string file = board + "/files/" + std::string(64, 'a') + ".png";
  const std::string token = "/v1/pairings/0f8fad5b-d9cb-469f-a165-70867728950e/token";
  const std::vector<std::string> paths = {"/v1/status", "/v1/snapshots", "/v1/snapshots/" + snapshot,
                                          "/v1/snapshots/" + snapshot + "/catalog", board + "/records",
                                          board + "/assets", file, "/v1/clipboard", "/v1/pairings", token,
                                          "/v1/pairing"};
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> requests = {
      {"GET", "/v1/status", {}},
      {"HEAD", "/v1/status", {}},
      {"POST", "/v1/pairings", {}},
      {"POST", token, {"-H", "Content-Type: application/json", "--data", R"({"code":"000000"})"}},
      {"DELETE", "/v1/pairing", {"-H", "Authorization: Bearer " + bridge->token()}},
      {"POST", "/v1/snapshots", {}},
      {"DELETE", "/v1/snapshots/" + snapshot, {}},
      {"GET", "/v1/snapshots/" + snapshot + "/catalog", {}},
      {"HEAD", "/v1/snapshots/" + snapshot + "/catalog", {}},
      {"GET", board + "/records", {}},
      {"HEAD", board + "/records", {}},
      {"POST", board + "/assets", {}},
      {"GET", file, {}},
      {"HEAD", file, {}},
      {"POST", "/v1/clipboard", {}},
      {"GET", "/nowhere", {}},
      {"GET", "/v1/status", {"-H", "Host: attacker.example:48117"}},
      {"POST", "/v1/snapshots", {"-H", "Authorization: Bearer " + std::string(43, 'A')}},
  };
  for (const std::string& path : paths) {
    requests.push_back({"OPTIONS", path, {"-H", "Access-Control-Request-Method: POST"}});
  }
  size_t answeredOtherwise = 0;
  for (const auto& [method, path, extra] : requests) {
    const std::string answer = asNobody(method, path, extra);
    const bool refused = answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0) == 0;
    if (!refused) ++answeredOtherwise;
    EXPECT_TRUE(refused) << method << " " << path << ":\n" << answer;
    if (method != "HEAD") {
      EXPECT_NE(answer.find(R"("code":"anotherUser")"), std::string::npos) << answer;
    }
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
  }
  std::printf("Another user: %zu of %zu requests answered other than 403\n", answeredOtherwise, requests.size());

  EXPECT_EQ(notices_.shown().size(), noticesBefore) << "another user's request showed a notice";
  EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), snapshotsBefore);
  // The user's own browser goes on, its token and snapshot untouched.
  EXPECT_EQ(bridge->call("GET", "/v1/snapshots/" + snapshot + "/catalog").status, 200);
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("paired"), true);
}

// A peer gone between the bridge's look at the connection and the kernel's
// answer (here every answer says there is no such socket) is nobody's own:
// refused as another user's.
TEST_F(PairingLinuxE2E, APeerTheKernelNoLongerFindsIsAnotherUser) {
  RunOptions options = socketDiagnosticsAnswering(ENOENT);
  options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
  BridgeProcess bridge("orvalise-mac-fixture", webAppOrigin, cache_.path(), options,
                       {.notices = &notices_, .pair = false});
  for (const char* method : {"GET", "POST"}) {
    const std::string path = method == std::string("GET") ? "/v1/status" : "/v1/pairings";
    RawHttpReply refused = send(httpRequest(method, path, webAppOrigin, "Content-Length: 0\r\n"));
    EXPECT_EQ(refused.status, 403) << method;
    EXPECT_EQ(errorCode(refused), "anotherUser") << method;
  }
  EXPECT_TRUE(notices_.shown().empty());
}

// When the kernel cannot be asked who is at the other end, the bridge on
// Linux refuses the connection and says so on standard error, once per
// connection; it goes on running.
TEST_F(PairingLinuxE2E, AnUnknownPeerIsRefused) {
  RunOptions options = withoutSocketDiagnostics();
  options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
  BridgeProcess bridge("orvalise-mac-fixture", webAppOrigin, cache_.path(), options,
                       {.notices = &notices_, .pair = false});
  for (const char* method : {"GET", "POST"}) {
    const std::string path = method == std::string("GET") ? "/v1/status" : "/v1/pairings";
    RawHttpReply refused = send(httpRequest(method, path, webAppOrigin, "Content-Length: 0\r\n"));
    EXPECT_EQ(refused.status, 503) << method;
    EXPECT_EQ(errorCode(refused), "peerUnknown") << method;
    EXPECT_FALSE(refused.header("Access-Control-Allow-Origin")) << method;
  }
  EXPECT_TRUE(notices_.shown().empty());
  std::optional<RunResult> ended = bridge.terminate(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exitStatus, 0);
  const std::string line =
      "orvalise-mac: Could not ask the kernel who owns a connection: Permission denied; the connection was refused.\n";
  size_t lines = 0;
  for (size_t at = 0; at < ended->err.size(); at += line.size(), ++lines) {
    ASSERT_EQ(ended->err.compare(at, line.size(), line), 0) << ended->err;
  }
  EXPECT_GE(lines, 2u);
}

}  // namespace
}  // namespace orvalise::testing
