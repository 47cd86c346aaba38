#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/access/paired_browsers.h"

namespace orvalise::bridge {

// Reads the list of paired browsers again whenever it changed on disk, on a
// thread of its own, so that a browser forgotten by another process
// (forget-browsers) loses its answers in flight within `interval`, and the
// server's own thread never reads the file.
class PairedBrowsersWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{200};

  explicit PairedBrowsersWatch(PairedBrowsers& browsers, std::chrono::milliseconds interval = kInterval);
  ~PairedBrowsersWatch();
  PairedBrowsersWatch(const PairedBrowsersWatch&) = delete;
  PairedBrowsersWatch& operator=(const PairedBrowsersWatch&) = delete;

 private:
  void run();

  PairedBrowsers& browsers_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;  // started last, once the rest exists
};

}  // namespace orvalise::bridge
