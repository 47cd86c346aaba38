#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/loopback_http.h"
#include "tests/support/notice_log.h"
#include "tests/support/process.h"

namespace orvalise::testing {

// A bridge (orvalise-mac or a test build of it) serving in the background,
// with its own cache and configuration directories, ended and reaped at
// destruction. Its notices land in `notices` (a NoticeFile of its own when
// none, which only the test build writes) and, unless asked not to, it
// pairs at once as the web app does, so that call() carries a paired
// browser's token. The released bridge pairs only with a
// NotificationRecorder (Linux).
struct BridgeSetup {
  NoticeLog* notices = nullptr;
  bool pair = true;
  // Programs and options put before the bridge's command line (strace, say).
  std::vector<std::string> launcher = {};
};

class BridgeProcess {
 public:
  static constexpr int kPort = 48117;
  using Setup = BridgeSetup;

  // Waits until it listens; fails the test when it does not.
  BridgeProcess(const std::string& program, const std::string& origin, const std::string& cacheDirectory,
                RunOptions options = {}, BridgeSetup setup = {});

  // A request from the web app's origin with the token, if any.
  RawHttpReply call(const std::string& method, const std::string& path, const std::string& extraHeaders = "") const;

  // Pairs again; the new token is the one call() carries from now on.
  std::string pair();
  const std::string& token() const { return token_; }
  void setToken(std::string token) { token_ = std::move(token); }
  NoticeLog& notices() { return *notices_; }

  // SIGTERM, then the exit as run() reports it; nothing when it outlives
  // the timeout.
  std::optional<RunResult> terminate(std::chrono::milliseconds timeout);

  Child& child() { return *child_; }
  const std::string& origin() const { return origin_; }
  // The work directory the bridge keeps below its cache directory.
  std::string workDirectory() const { return cacheDirectory_ + "/orvalise"; }
  std::string snapshotDirectory(const std::string& id) const;
  // Where it keeps the paired browsers, unless the options named another
  // XDG_CONFIG_HOME: below the cache directory, so that each test has its own.
  static std::string configHome(const std::string& cacheDirectory) { return cacheDirectory + "/config"; }
  std::string pairedBrowsersFile() const { return configHome_ + "/orvalise/paired-browsers.json"; }

 private:
  std::string origin_;
  std::string cacheDirectory_;
  std::string configHome_;
  std::unique_ptr<NoticeLog> ownNotices_;
  NoticeLog* notices_;
  std::string token_;
  std::unique_ptr<Child> child_;
};

}  // namespace orvalise::testing
