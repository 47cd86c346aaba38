#include "bridge/snapshot_expiry.h"

#include "platform/failure.h"

namespace orvalise::bridge {

SnapshotExpiry::SnapshotExpiry(SnapshotRegistry& snapshots, std::chrono::milliseconds period)
    : snapshots_(snapshots), period_(period) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
      lock.unlock();
      try {
        snapshots_.removeUnused();
      } catch (const Failure&) {
        // What could not be removed now is removed at exit or next start.
      }
      lock.lock();
    }
  });
}

SnapshotExpiry::~SnapshotExpiry() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace orvalise::bridge
