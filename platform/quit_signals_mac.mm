#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// Quit signals as dispatch signal sources on the main queue.

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <vector>

#include "platform/quit_signals.h"

namespace orvalise::platform {

struct MainQueueQuitSignals::Sources {
  struct Watched {
    int signal;
    struct sigaction previous;
    dispatch_source_t source;
  };
  std::vector<Watched> watched;
};

MainQueueQuitSignals::MainQueueQuitSignals(std::function<void()> quit) : sources_(std::make_unique<Sources>()) {
  // One copy that every source's block holds.
  auto shared = std::make_shared<std::function<void()>>(std::move(quit));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction previous{};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    // A dispatch source only observes a signal: its default action (ending
    // the process) must be turned off for the source to get the chance.
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signal), 0, dispatch_get_main_queue());
    if (source == nullptr) continue;
    dispatch_source_set_event_handler(source, ^{
      (*shared)();
    });
    ::signal(signal, SIG_IGN);
    dispatch_resume(source);
    sources_->watched.push_back({signal, previous, source});
  }
}

MainQueueQuitSignals::~MainQueueQuitSignals() {
  for (Sources::Watched& watched : sources_->watched) {
    dispatch_source_cancel(watched.source);
    ::sigaction(watched.signal, &watched.previous, nullptr);
  }
}

}  // namespace orvalise::platform
