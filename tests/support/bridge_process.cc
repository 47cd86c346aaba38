#include "tests/support/bridge_process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace orvalise::testing {

using namespace std::chrono_literals;

BridgeProcess::BridgeProcess(const std::string& program, const std::string& origin, const std::string& cacheDirectory,
                             RunOptions options)
    : origin_(origin), cacheDirectory_(cacheDirectory) {
  EXPECT_FALSE(waitForListener(kPort, 0ms)) << "port 48117 is already taken";
  options.environment["ORVALISE_CACHE_DIR"] = cacheDirectory;
  child_ = std::make_unique<Child>(std::vector<std::string>{binary(program), "bridge"}, options, true);
  EXPECT_TRUE(waitForListener(kPort, 10s)) << program << " did not start listening";
  // The port is bound before the work directory is set up; an answer means
  // the bridge serves, with its work directory ready.
  EXPECT_TRUE(sendRawHttp(kPort, httpRequest("GET", "/v1/status", origin_))) << program << " does not answer";
}

RawHttpReply BridgeProcess::call(const std::string& method, const std::string& path,
                                 const std::string& extraHeaders) const {
  std::optional<RawHttpReply> reply = sendRawHttp(kPort, httpRequest(method, path, origin_, extraHeaders));
  EXPECT_TRUE(reply) << method << " " << path << ": no connection";
  if (!reply) return {};
  if (reply->header("Transfer-Encoding") == "chunked") reply->body = decodeChunked(reply->body);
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
