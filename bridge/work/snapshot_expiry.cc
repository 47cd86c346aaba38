/*
 * Removes unused snapshots on a background thread that pauses on a timer between rounds, until
 * stop() cuts the pause short.
 */
#include "bridge/work/snapshot_expiry.h"

#include "platform/failure.h"

namespace orvalise::bridge {

bool SteadyExpiryTimer::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a stop made before the wait also gives false at
  // once.
  return !wake_.wait_for(lock, period, [this] { return stopping_; });
}

void SteadyExpiryTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

SnapshotExpiry::SnapshotExpiry(SnapshotRegistry& snapshots, std::unique_ptr<ExpiryTimer> timer)
    : snapshots_(snapshots), timer_(std::move(timer)) {
  thread_ = std::thread([this] {
    while (timer_->wait(kPeriod)) {
      try {
        snapshots_.removeUnused();
      } catch (const Failure&) {
        // What could not be removed now is removed at exit or next start.
      }
    }
  });
}

SnapshotExpiry::~SnapshotExpiry() {
  // Must come before join(), which would otherwise wait on a loop that never ends.
  timer_->stop();
  thread_.join();
}

}  // namespace orvalise::bridge
