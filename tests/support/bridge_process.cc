/*
 * Starts a bridge as a child process, waits until it answers HTTP on its fixed port, and then
 * plays the browser that talks to it. The constructor settles the environment before the launch
 * and pairs last, since pairing needs a serving bridge. Pairing stores a token that later requests
 * send as a bearer header. Because the port is a constant, two instances cannot serve at the same
 * time.
 */
#include "tests/support/bridge_process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace orvalise::testing {

using namespace std::chrono_literals;

BridgeProcess::BridgeProcess(const std::string& program, const std::string& origin, const std::string& cacheDirectory,
                             RunOptions options, BridgeSetup setup)
    : origin_(origin), cacheDirectory_(cacheDirectory), notices_(setup.notices) {
  // A foreign listener would answer the probes below in the child's place, so the port has to be
  // free before the launch.
  EXPECT_FALSE(waitForListener(kPort, 0ms)) << "port 48117 is already taken";
  if (!notices_) {
    ownNotices_ = std::make_unique<NoticeFile>();
    notices_ = ownNotices_.get();
  }
  options.environment["ORVALISE_CACHE_DIR"] = cacheDirectory;
  // Unlike the assignments around it, emplace keeps a value the caller has already put in the
  // options; the next line reads back whichever one won.
  options.environment.emplace("XDG_CONFIG_HOME", configHome(cacheDirectory));
  configHome_ = options.environment["XDG_CONFIG_HOME"];
  for (auto& [name, value] : notices_->environment()) options.environment[name] = value;
  std::vector<std::string> argv = setup.launcher;
  argv.push_back(binary(program));
  argv.push_back("bridge");
  child_ = std::make_unique<Child>(argv, options, true);
  EXPECT_TRUE(waitForListener(kPort, 20s)) << program << " did not start listening";
  // The port is bound before the work directory is set up; an answer means
  // the bridge serves, with its work directory ready.
  EXPECT_TRUE(sendRawHttp(kPort, httpRequest("GET", "/v1/status", origin_))) << program << " does not answer";
  if (setup.pair) pair();
}

std::string BridgeProcess::pair() {
  token_ = pairBrowser(*notices_, origin_);
  return token_;
}

RawHttpReply BridgeProcess::call(const std::string& method, const std::string& path,
                                 const std::string& extraHeaders) const {
  const std::string headers = token_.empty() ? extraHeaders : bearer(token_) + extraHeaders;
  std::optional<RawHttpReply> reply = sendRawHttp(kPort, httpRequest(method, path, origin_, headers));
  EXPECT_TRUE(reply) << method << " " << path << ": no connection";
  // EXPECT_TRUE records the failure but lets the test run on, so the empty optional must not reach
  // the dereference below.
  if (!reply) return {};
  return *reply;
}

std::optional<RunResult> BridgeProcess::terminate(std::chrono::milliseconds timeout) {
  child_->signal(SIGTERM);
  return child_->wait(timeout);
}

std::string BridgeProcess::snapshotDirectory(const std::string& id) const {
  return workDirectory() + "/snapshots/" + id + "/snapshot";
}

}  // namespace orvalise::testing
