#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/work/snapshot_registry.h"

namespace orvalise::bridge {

// The pause between two looks for unused snapshots: the system's clock, or a
// test's.
class ExpiryTimer {
 public:
  virtual ~ExpiryTimer() = default;
  // True once `period` has passed; false as soon as stop() has been called.
  virtual bool wait(std::chrono::milliseconds period) = 0;
  virtual void stop() = 0;
};

class SteadyExpiryTimer final : public ExpiryTimer {
 public:
  bool wait(std::chrono::milliseconds period) override;
  void stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// Looks for unused snapshots every kPeriod on a thread of its own, so that
// they go also while no request comes; ends with this object.
class SnapshotExpiry {
 public:
  // A snapshot goes at most this long after it has been unused for
  // SnapshotRegistry::kUnusedFor.
  static constexpr std::chrono::minutes kPeriod{1};

  explicit SnapshotExpiry(SnapshotRegistry& snapshots,
                          std::unique_ptr<ExpiryTimer> timer = std::make_unique<SteadyExpiryTimer>());
  ~SnapshotExpiry();
  SnapshotExpiry(const SnapshotExpiry&) = delete;
  SnapshotExpiry& operator=(const SnapshotExpiry&) = delete;

 private:
  SnapshotRegistry& snapshots_;
  std::unique_ptr<ExpiryTimer> timer_;
  std::thread thread_;
};

}  // namespace orvalise::bridge
