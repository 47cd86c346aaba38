#pragma once

#include <memory>
#include <chrono>
#include <functional>

namespace orvalise::platform {

// The queue of the main thread's event loop. Both calls are safe from any
// thread.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void async(std::function<void()> work) = 0;
  virtual void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

std::unique_ptr<MainQueue> makeMainQueue();

}  // namespace orvalise::platform
