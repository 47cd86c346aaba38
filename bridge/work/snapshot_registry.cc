#include "bridge/work/snapshot_registry.h"

#include <fcntl.h>

#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "bridge/work/identifiers.h"
#include "platform/failure.h"
#include "platform/files/directory_at.h"
#include "platform/files/path.h"

namespace orvalise::bridge {

SnapshotArea::SnapshotArea(std::string id, std::shared_ptr<const platform::UniqueFd> root)
    : id_(std::move(id)),
      root_(std::move(root)),
      held_(platform::makePrivateDirectoryAt(root_->get(), id_, id_)),
      directory_(platform::pathThroughDescriptor(held_.get())) {
  try {
    (void)platform::makePrivateDirectoryAt(held_.get(), "assets",
                                           platform::appendingPathComponent(directory_, "assets"));
  } catch (const Failure&) {
    removeNow();
    throw;
  }
}

SnapshotArea::~SnapshotArea() {
  try {
    removeNow();
  } catch (const Failure&) {
    // Left for the work directory's own removal at exit or next start.
  }
}

std::string SnapshotArea::directory() const { return platform::pathThroughDescriptor(held_.get()); }

std::string SnapshotArea::snapshotPath() const { return platform::appendingPathComponent(directory(), "snapshot"); }

std::string SnapshotArea::assetsPath(std::string_view board) const {
  return platform::appendingPathComponent(platform::appendingPathComponent(directory(), "assets"), board);
}

void SnapshotArea::removeNow() {
  if (removed_) return;
  removed_ = true;
  platform::removeTreeAt(root_->get(), id_, directory_);
}

SnapshotRegistry::SnapshotRegistry(platform::UniqueFd root, std::function<Clock::time_point()> now)
    : root_(std::make_shared<const platform::UniqueFd>(std::move(root))),
      rootPath_(platform::pathThroughDescriptor(root_->get())),
      now_(std::move(now)) {}

SnapshotRegistry::SnapshotRegistry(const std::string& root, std::function<Clock::time_point()> now)
    : SnapshotRegistry(platform::openDirectoryAt(AT_FDCWD, root, root), std::move(now)) {}

std::shared_ptr<SnapshotArea> SnapshotRegistry::prepare() {
  // Makes room by dropping expired snapshots before counting. It locks the mutex itself, so it
  // must run before the lock below.
  removeUnused();
  {
    std::lock_guard lock(mutex_);
    // Only published areas are counted.
    if (areas_.size() >= kMaximumSnapshots) {
      throw BridgeError(429, codes::tooManySnapshots,
                        "The bridge keeps at most 4 snapshots. Delete one before taking another.");
    }
  }
  return std::make_shared<SnapshotArea>(newSnapshotId(), root_);
}

void SnapshotRegistry::publish(const std::shared_ptr<SnapshotArea>& area) {
  std::lock_guard lock(mutex_);
  areas_.emplace(area->id(), Entry{area, now_()});
}

std::shared_ptr<SnapshotArea> SnapshotRegistry::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = areas_.find(id);
  if (found == areas_.end()) return nullptr;
  // Restarts the unused period, which began at publish().
  found->second.lastUsed = now_();
  return found->second.area;
}

std::shared_ptr<SnapshotArea> SnapshotRegistry::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = areas_.find(id);
  if (found == areas_.end()) return nullptr;
  std::shared_ptr<SnapshotArea> area = std::move(found->second.area);
  areas_.erase(found);
  return area;
}

void SnapshotRegistry::removeUnused() {
  // Declared before the lock, so the areas are removed after it is let go.
  std::vector<std::shared_ptr<SnapshotArea>> unused;
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  std::erase_if(areas_, [&](auto& entry) {
    // Exactly 30 minutes is already too old: last used at minute 20, a snapshot stays at 49:59 and
    // goes at 50:00.
    if (now - entry.second.lastUsed < kUnusedFor) return false;
    unused.push_back(std::move(entry.second.area));
    return true;
  });
}

}  // namespace orvalise::bridge
