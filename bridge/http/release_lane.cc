#include "bridge/http/release_lane.h"

#include <utility>

namespace orvalise::bridge {

ReleaseLane::ReleaseLane() : thread_([this] { run(); }) {}

ReleaseLane::~ReleaseLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

void ReleaseLane::release(std::shared_ptr<const void> held) {
  if (!held) return;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(held));
  }
  posted_.notify_one();
}

void ReleaseLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    std::vector<std::shared_ptr<const void>> taken = std::exchange(waiting_, {});
    const bool last = stopping_;
    // Let go of them outside the lock, so that posting never waits for a release.
    lock.unlock();
    taken.clear();
    lock.lock();
    if (last && waiting_.empty()) return;
  }
}

}  // namespace orvalise::bridge
