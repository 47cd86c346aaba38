// The real bridge over a real loopback socket. Every test binds the fixed
// port 48117, so CTest runs them one at a time (RESOURCE_LOCK).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "tests/support/bridge_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

// Sends hand-written HTTP requests to an unpaired bridge and checks the exact answers, then how
// the process starts and ends. The Bridge fixture starts a new process for each of its tests;
// request() builds the text, send() exchanges it for a reply and errorCode() takes the code out of
// a refusal. The BridgeStart tests run the program directly, because there it must end by itself
// without ever serving.
constexpr int port = 48117;
using namespace std::chrono_literals;

// Each extra header must bring its own CRLF, since the text is pasted in as it is. A body, if
// there is one, is appended by the caller after the blank line that ends the result.
std::string request(const std::string& method, const std::string& path, const std::string& extraHeaders,
                    const std::string& host = "127.0.0.1:48117") {
  return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

// For commands that should end by themselves: a bridge that began to serve by mistake would
// otherwise keep the test waiting.
RunOptions quick() {
  RunOptions options;
  options.timeout = 10s;
  return options;
}

// Ends in CRLF, so two results can be joined to send the header twice.
std::string originHeader(const std::string& origin) { return "Origin: " + origin + "\r\n"; }

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions options;
    // A directory of its own, so that the SIGTERM test can check that the bridge wrote nothing
    // where it was started.
    options.workingDirectory = workDir_.path();
    // On Linux there is no Freeform container: without the variable the data
    // is missing.
    options.unsetEnvironment = {"ORVALISE_FREEFORM_DATA"};
    // Nothing here needs a paired browser, so the released bridge runs on
    // every system.
    bridge_ = std::make_unique<BridgeProcess>("orvalise-mac", webAppOrigin, cache_.path(), options,
                                              BridgeSetup{.pair = false});
  }

  // A missing reply fails the test but still returns an empty one, so the caller's checks run
  // without reading an empty optional. ASSERT_TRUE cannot be used in a function that returns a
  // value.
  RawHttpReply send(const std::string& text) {
    std::optional<RawHttpReply> reply = sendRawHttp(port, text);
    EXPECT_TRUE(reply);
    return reply.value_or(RawHttpReply{});
  }

  // Takes the text between the fixed start of an error document and the next quote, so the order
  // of the first fields is checked too. Any other body comes back inside a message, which makes
  // the failed comparison show it.
  static std::string errorCode(const RawHttpReply& reply) {
    const std::string prefix = R"({"format":"orvalise.bridge-error","version":1,"code":")";
    if (reply.body.compare(0, prefix.size(), prefix) != 0) {
      return "not an error document: " + reply.body;
    }
    return reply.body.substr(prefix.size(), reply.body.find('"', prefix.size()) - prefix.size());
  }

  // Both directories are declared before the bridge, so they outlive its process.
  ScratchDir workDir_;
  ScratchDir cache_;
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(Bridge, AnswersTheWebAppOriginWithTheStatusAndTheCorsHeader) {
  // The host may be the address or the name, and the case of the name does not matter, but the
  // port must be there.
  for (const char* host : {"127.0.0.1:48117", "localhost:48117", "LocalHost:48117"}) {
    RawHttpReply reply = send(request("GET", "/v1/status", originHeader(webAppOrigin), host));
    EXPECT_EQ(reply.status, 200) << host;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), webAppOrigin);
    // Tells caches that the answer depends on the Origin header.
    EXPECT_EQ(reply.header("Vary"), "Origin");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, R"({"format":"orvalise.bridge-status","version":1,"freeformData":"missing","paired":false})");
  }
}

TEST_F(Bridge, RefusesOtherOriginsAndForeignHostsBeforeAnythingElse) {
  struct Case {
    const char* name;
    std::string text;
    const char* code;
  };
  std::string good = originHeader(webAppOrigin);
  // Most cases have one fault. Those with an unknown route as well fix the order: they get 403 for
  // the origin or host, not 404. No case has both a wrong host and a wrong origin, so which of the
  // two is checked first is left open.
  std::vector<Case> cases = {
      {"wrong origin", request("GET", "/v1/status", originHeader("https://evil.example")), "originNotAllowed"},
      {"origin with a path", request("GET", "/v1/status", originHeader(std::string(webAppOrigin) + "/")),
       "originNotAllowed"},
      {"null origin", request("GET", "/v1/status", originHeader("null")), "originNotAllowed"},
      {"no origin", request("GET", "/v1/status", ""), "originNotAllowed"},
      {"no origin, no route", request("GET", "/v1/other", ""), "originNotAllowed"},
      {"two origins", request("GET", "/v1/status", good + originHeader("https://evil.example")), "originNotAllowed"},
      {"rebound host name", request("GET", "/v1/status", good, "attacker.example:48117"), "hostNotAllowed"},
      {"host name with a loopback prefix", request("GET", "/v1/status", good, "localhost.attacker.example:48117"),
       "hostNotAllowed"},
      {"loopback address as a prefix", request("GET", "/v1/status", good, "127.0.0.1.attacker.example:48117"),
       "hostNotAllowed"},
      {"port as a prefix", request("GET", "/v1/status", good, "localhost:48117.attacker.example"), "hostNotAllowed"},
      {"loopback host without the port", request("GET", "/v1/status", good, "127.0.0.1"), "hostNotAllowed"},
      {"loopback host on another port", request("GET", "/v1/status", good, "localhost:80"), "hostNotAllowed"},
      {"foreign host, unknown route", request("DELETE", "/v1/other", good, "attacker.example:48117"), "hostNotAllowed"},
      {"no host", "GET /v1/status HTTP/1.1\r\n" + good + "Connection: close\r\n\r\n", "hostNotAllowed"},
  };
  for (const Case& c : cases) {
    RawHttpReply reply = send(c.text);
    EXPECT_EQ(reply.status, 403) << c.name;
    EXPECT_EQ(errorCode(reply), c.code) << c.name;
    // Without this header a browser does not let the page read the refusal.
    EXPECT_FALSE(reply.header("Access-Control-Allow-Origin")) << c.name;
  }
}

TEST_F(Bridge, AnswersTheWebAppsMistakesWithErrorDocumentsItCanRead) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* code;
  };
  std::string good = originHeader(webAppOrigin);
  // Origin and host are right here, so the refusal carries the CORS header and the page can read
  // the code. The path is judged before the method: an unknown path is 404, a known one with the
  // wrong method 405. The request with a body has no token, and is still refused for its body.
  std::vector<Case> cases = {
      {"other path", request("GET", "/v1/other", good), 404, "unknownRoute"},
      {"root", request("GET", "/", good), 404, "unknownRoute"},
      {"trailing slash", request("GET", "/v1/status/", good), 404, "unknownRoute"},
      {"POST", request("POST", "/v1/status", good + "Content-Length: 0\r\n"), 405, "methodNotAllowed"},
      {"PUT", request("PUT", "/v1/status", good + "Content-Length: 0\r\n"), 405, "methodNotAllowed"},
      {"DELETE", request("DELETE", "/v1/status", good), 405, "methodNotAllowed"},
      {"a body", request("POST", "/v1/snapshots", good + "Content-Length: 2\r\n") + "{}", 413, "bodyNotAccepted"},
  };
  for (const Case& c : cases) {
    RawHttpReply reply = send(c.text);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(errorCode(reply), c.code) << c.name;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), webAppOrigin) << c.name;
  }
  // HTTP requires a 405 answer to name the methods that the path does take.
  EXPECT_EQ(send(request("POST", "/v1/status", good + "Content-Length: 0\r\n")).header("Allow"),
            "GET, HEAD, OPTIONS");
  // HEAD is GET without the body, its length said all the same.
  RawHttpReply get = send(request("GET", "/v1/status", good));
  RawHttpReply head = send(request("HEAD", "/v1/status", good));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  // A refusal of HEAD has no body either, so only the status tells the reason.
  RawHttpReply headRefused = send(request("HEAD", "/v1/snapshots", good));
  EXPECT_EQ(headRefused.status, 405);
  EXPECT_EQ(headRefused.body, "");
  RawHttpReply preflight = send(request("OPTIONS", "/v1/status", good));
  EXPECT_EQ(preflight.status, 204);
  // The list is for the whole API, not for this path: POST is in it, though a POST to /v1/status
  // gets 405.
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, DELETE");
}

TEST_F(Bridge, SigtermEndsItCleanlyAndItLeavesNothing) {
  // An answered request proves that the bridge is serving before the signal is sent.
  ASSERT_EQ(send(request("GET", "/v1/status", originHeader(webAppOrigin))).status, 200);
  EXPECT_EQ(listDirectory(bridge_->workDirectory()), (std::vector<std::string>{".lock", "snapshots"}));
  auto start = std::chrono::steady_clock::now();
  std::optional<RunResult> result = bridge_->terminate(10s);
  ASSERT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(result->exitStatus, 0);
  // It ended by returning from its own shutdown; a process killed by SIGTERM would report the
  // signal here.
  EXPECT_EQ(result->signal, 0);
  // Said once it served: the helper waits for this line.
  EXPECT_EQ(result->out, "Listening on http://127.0.0.1:48117.\n");
  EXPECT_EQ(result->err, "");
  EXPECT_FALSE(waitForListener(port, 0ms));
  EXPECT_TRUE(listDirectory(workDir_.path()).empty());
  // The snapshots directory seen above is removed, while the lock file stays.
  EXPECT_EQ(listDirectory(bridge_->workDirectory()), (std::vector<std::string>{".lock"}));
}

TEST_F(Bridge, ItListensOnTheLoopbackAddressOnly) {
  // Another local address of this machine must not reach it.
  EXPECT_FALSE(connectIPv4(0x7f000002, port, 2s));  // 127.0.0.2
}

// A status of its own, so that the helper can tell the user why its bridge
// ended without reading what it wrote.
TEST(BridgeStart, APortInUseEndsItAtOnceWithOneLineAndStatusThree) {
  // Must stay open until the bridge has ended, as closing it frees the port.
  platform::UniqueFd holder = newTcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int yes = 1;  // earlier tests leave connections in TIME_WAIT
  ::setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Binding alone may not be enough: Linux lets two sockets with SO_REUSEADDR bind the same port
  // as long as neither listens.
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  RunResult result = run({binary("orvalise-mac"), "bridge"}, quick());
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "orvalise-mac: Could not listen on \"127.0.0.1:48117\": Address already in use\n");
}

TEST(BridgeStart, AnyOtherCommandLinePrintsTheUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"Bridge"}, {"bridge", "extra"}, {"--port"}, {""}}) {
    std::vector<std::string> argv{binary("orvalise-mac")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = run(argv, quick());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: orvalise-mac bridge\n       orvalise-mac forget-browsers\n");
  }
  EXPECT_FALSE(waitForListener(port, 0ms));
}

}  // namespace
}  // namespace orvalise::testing
