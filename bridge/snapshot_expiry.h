#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/snapshot_registry.h"

namespace orvalise::bridge {

// Looks for unused snapshots every `period` on a thread of its own, so that
// they go also while no request comes; ends with this object.
class SnapshotExpiry {
 public:
  SnapshotExpiry(SnapshotRegistry& snapshots, std::chrono::milliseconds period);
  ~SnapshotExpiry();
  SnapshotExpiry(const SnapshotExpiry&) = delete;
  SnapshotExpiry& operator=(const SnapshotExpiry&) = delete;

 private:
  SnapshotRegistry& snapshots_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvalise::bridge
