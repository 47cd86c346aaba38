// orvalise-mac: the local bridge that the menu-bar helper starts and keeps
// running. It serves the loopback status endpoint until SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bridge/status_server.h"
#include "platform/console.h"
#include "platform/parent_watch.h"
#include "web_app_origin.h"

namespace {

constexpr int bridgePort = 48117;

}  // namespace

int main(int argc, char** argv) {
  // Read first, so that a helper that ends while the bridge starts is noticed.
  const pid_t parentAtStart = getppid();
  using orvalise::platform::writeStandardError;
  if (argc != 2 || std::strcmp(argv[1], "bridge") != 0) {
    writeStandardError("usage: orvalise-mac bridge\n");
    return 2;
  }

  // The signals are taken by one thread with sigwait, so stopping the server
  // never happens inside a signal handler. Threads made later inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The bridge ends with the helper that started it, also when the helper
  // was killed outright: the watch sends the same stop signal.
  std::unique_ptr<orvalise::platform::ParentWatch> parentWatch;
  try {
    parentWatch = orvalise::platform::watchParent(parentAtStart, SIGTERM);
  } catch (const orvalise::Failure& failure) {
    writeStandardError("orvalise-mac: " + failure.description() + "\n");
    return 1;
  }

  orvalise::bridge::StatusServer server(orvalise::webAppOrigin, bridgePort);
  try {
    server.bind();
  } catch (const orvalise::Failure& failure) {
    writeStandardError("orvalise-mac: " + failure.description() + "\n");
    return 1;
  }

  // stop() is lost when it comes before the server runs, so it is repeated
  // until serve() has returned.
  std::atomic<bool> served{false};
  std::thread stopper([&server, &stopSignals, &served] {
    int received = 0;
    sigwait(&stopSignals, &received);
    while (!served.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  bool stoppedCleanly = server.serve();
  served.store(true);
  // Wakes the stopper when the server ended on its own.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!stoppedCleanly) {
    writeStandardError("orvalise-mac: the status server stopped unexpectedly\n");
    return 1;
  }
  return 0;
}
