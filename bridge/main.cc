// orvalise-mac: the local bridge that the menu-bar helper starts and keeps
// running, and through which the web app gets boards out: the archive library
// and the clipboard capture behind a loopback HTTP API, until SIGTERM, SIGINT
// or SIGHUP. "orvalise-mac forget-browsers" forgets every paired browser.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/access/notice_board.h"
#include "bridge/access/paired_browsers.h"
#include "bridge/access/paired_browsers_watch.h"
#include "bridge/access/pairing_clock.h"
#include "bridge/access/pairing_desk.h"
#include "bridge/access/peer_access.h"
#include "bridge/api/bridge_api.h"
#include "bridge/http/http_server.h"
#include "bridge/work/snapshot_expiry.h"
#include "bridge/work/work_directory.h"
#include "platform/console/command_line.h"
#include "platform/console/console.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/user_directories.h"
#include "platform/failure.h"
#include "platform/files/path.h"
#include "platform/net/loopback_socket.h"
#include "platform/net/peer_owner.h"
#include "platform/process/parent_watch.h"
#include "platform/process/process_limits.h"
#include "web_app_origin.h"

namespace {

using namespace orvalise;

constexpr int kBridgePort = 48117;
constexpr int kBacklog = 128;
// The helper tells the user that another program holds the port by this
// status alone, since it never reads the bridge's standard error.
constexpr int kPortTaken = 3;

constexpr std::string_view kUsageText = "usage: orvalise-mac bridge\n       orvalise-mac forget-browsers\n";

// ORVALISE_FREEFORM_DATA names the directory that holds boards.db and
// Assets, for a Freeform elsewhere than in its container and for tests.
std::optional<std::string> dataOverride() {
  const char* value = std::getenv("ORVALISE_FREEFORM_DATA");
  if (!value || value[0] == '\0') return std::nullopt;
  return platform::standardizedPath(value, value[0] == '/' ? "/" : platform::currentDirectory());
}

int fail(const std::string& message, int status = 1) {
  platform::writeStandardError("orvalise-mac: " + message + "\n");
  return status;
}

int forgetBrowsers() {
  try {
    bridge::PairedBrowsers browsers(platform::orvaliseConfigurationDirectory());
    const size_t count = browsers.forgetAll();
    const std::string said =
        "Forgot " + std::to_string(count) + (count == 1 ? " paired browser.\n" : " paired browsers.\n");
    if (int error = platform::writeStandardOutput(said)) {
      return fail(PlatformError("Could not write to standard output", error).description());
    }
    return 0;
  } catch (const Failure& failure) {
    return fail(failure.description());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Read first, so that a helper that ends while the bridge starts is noticed.
  const pid_t parentAtStart = getppid();
  const platform::CommandLine line = platform::readCommandLine(argc, argv);
  using Asks = platform::CommandLine::Asks;
  if (line.asks == Asks::help) return platform::writeStandardOutput(kUsageText) == 0 ? 0 : 1;
  if (line.asks == Asks::version) {
    return platform::writeStandardOutput(platform::versionLine("orvalise-mac")) == 0 ? 0 : 1;
  }
  const bool oneOperand = line.asks == Asks::operands && line.operands.size() == 2;
  if (oneOperand && line.operands[1] == "forget-browsers") return forgetBrowsers();
  if (!oneOperand || line.operands[1] != "bridge") {
    platform::writeStandardError(kUsageText);
    return 2;
  }

  // Everything the bridge makes (snapshots, their copies, the documents it
  // spools) is its user's alone, whatever umask it was started with.
  ::umask(077);

  // The signals are taken by one thread with sigwait, so stopping never
  // happens inside a signal handler. Threads made later inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  bridge::ServerLimits limits;
  platform::raiseOpenFileLimit(limits.maximumConnections * 2 + 64);

  try {
    // The bridge ends with the helper that started it, also when the helper
    // was killed outright: the watch sends the same stop signal.
    std::unique_ptr<platform::ParentWatch> parentWatch = platform::watchParent(parentAtStart, SIGTERM);
    // The port first: a second bridge ends here, before it touches the work
    // directory of the one that is running.
    platform::UniqueFd listener;
    try {
      listener = platform::listenOnLoopback(kBridgePort, kBacklog);
    } catch (const PlatformError& failure) {
      if (failure.errorNumber() == EADDRINUSE) return fail(failure.description(), kPortTaken);
      throw;
    }
    bridge::WorkDirectory work(platform::userCacheDirectory());
    bridge::DataLocation data(dataOverride(), platform::freeformContainerDirectory());
    bridge::SnapshotRegistry snapshots(work.openSnapshots());
    bridge::SnapshotExpiry expiry(snapshots);
    // A damaged list of paired browsers, or count of failed pairings, stops
    // the bridge here, untouched.
    bridge::PairedBrowsers browsers(platform::orvaliseConfigurationDirectory());
    bridge::PairedBrowsersWatch browsersWatch(browsers);
    std::unique_ptr<platform::NoticeBoard> notices = bridge::pairingNoticeBoard();
    bridge::PairingDesk pairing(*notices, browsers, bridge::pairingClocks(), [](const std::string& line) {
      platform::writeStandardError("orvalise-mac: " + line + "\n");
    });
    bridge::PeerAccess peers(platform::peerOwner, bridge::PeerAccess::onFailureHere(), [](const std::string& line) {
      platform::writeStandardError("orvalise-mac: " + line + "\n");
    });
    bridge::BridgeApi api(std::move(peers), bridge::RequestGuard(webAppOrigin, kBridgePort), data, snapshots,
                          [] { return platform::openGeneralClipboard(); }, browsers, pairing,
                          platform::userHomeDirectory().value_or(std::string()));
    bridge::HttpServer server(std::move(listener), api, limits);

    std::thread stopper([&server, &stopSignals] {
      int received = 0;
      sigwait(&stopSignals, &received);
      server.stop();
    });
    // However serving ends, the stopper is woken and joined.
    struct JoinStopper {
      std::thread& thread;
      ~JoinStopper() {
        pthread_kill(thread.native_handle(), SIGTERM);
        thread.join();
      }
    } joinStopper{stopper};
    // The helper opens the web app only once its own bridge has said this:
    // until then an answer on the port may come from another program. Nobody
    // may be reading, so a failed write stops nothing.
    platform::writeStandardOutput("Listening on http://127.0.0.1:" + std::to_string(kBridgePort) + ".\n");
    bridge::HttpServer::Ended ended = server.serve();
    if (ended == bridge::HttpServer::Ended::workersStillBusy) {
      // A worker is still inside a long copy and cannot be interrupted: the
      // snapshots go now, and the process ends without waiting for it.
      work.removeSnapshots();
      std::_Exit(0);
    }
    return 0;
  } catch (const Failure& failure) {
    return fail(failure.description());
  }
}
