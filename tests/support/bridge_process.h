#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/loopback_http.h"
#include "tests/support/process.h"

namespace orvalise::testing {

// A bridge (orvalise-mac or a test build of it) serving in the background,
// with its own cache directory, ended and reaped at destruction.
class BridgeProcess {
 public:
  static constexpr int kPort = 48117;

  // Waits until it listens; fails the test when it does not.
  BridgeProcess(const std::string& program, const std::string& origin, const std::string& cacheDirectory,
                RunOptions options = {});

  // A request from the web app's origin; a chunked body comes back decoded.
  RawHttpReply call(const std::string& method, const std::string& path, const std::string& extraHeaders = "") const;

  // SIGTERM, then the exit as run() reports it; nothing when it outlives
  // the timeout.
  std::optional<RunResult> terminate(std::chrono::milliseconds timeout);

  Child& child() { return *child_; }
  const std::string& origin() const { return origin_; }
  // The work directory the bridge keeps below its cache directory.
  std::string workDirectory() const { return cacheDirectory_ + "/orvalise"; }
  std::string snapshotDirectory(const std::string& id) const;

 private:
  std::string origin_;
  std::string cacheDirectory_;
  std::unique_ptr<Child> child_;
};

}  // namespace orvalise::testing
