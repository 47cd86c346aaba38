#include "bridge/access/paired_browsers_watch.h"

#include <exception>

namespace orvalise::bridge {

PairedBrowsersWatch::PairedBrowsersWatch(PairedBrowsers& browsers, std::chrono::milliseconds interval)
    : browsers_(browsers), interval_(interval), thread_([this] { run(); }) {}

PairedBrowsersWatch::~PairedBrowsersWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

void PairedBrowsersWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (stopped_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    lock.unlock();
    try {
      browsers_.refresh();
    } catch (const std::exception&) {
      // A file that cannot be read now is read at the next decision, which
      // reports what is wrong with it.
    }
    lock.lock();
  }
}

}  // namespace orvalise::bridge
