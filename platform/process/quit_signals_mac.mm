#if !__has_feature(objc_arc)
#error "Written for automatic reference counting: build with -fobjc-arc, as orvalise_apple_sources does."
#endif

// Quit signals as dispatch signal sources on the main queue.

#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <vector>

#include "platform/process/quit_signals.h"

namespace orvalise::platform {
namespace {

// Stands in for the default action, which would end the process before the
// source saw the signal. Not SIG_IGN: an ignored signal stays ignored in
// every program started later (the bridge, which would then never see the
// SIGTERM that asks it to end), while a caught one is reset there.
void noted(int) {}

}  // namespace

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
    // A dispatch source only observes a signal (kqueue records it beside
    // any handler); the handler below keeps the process alive meanwhile.
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signal), 0, dispatch_get_main_queue());
    if (source == nullptr) continue;
    dispatch_source_set_event_handler(source, ^{
      (*shared)();
    });
    // Active before the handler goes in: from then on the handler swallows
    // the signal, and only an active source still sees it. Active also
    // before anything can fail, since releasing a source that was never
    // activated (ARC does when it goes out of scope) crashes the process.
    dispatch_activate(source);
    struct sigaction action{};
    action.sa_handler = noted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal, &action, nullptr) != 0) {
      dispatch_source_cancel(source);
      continue;
    }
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
