/*
 * Gives each snapshot a directory whose life follows shared ownership. prepare() makes an area
 * known only to its caller, publish() adds the registry as a holder, and take() gives that share
 * up; the last holder's destructor removes the tree. The mutex guards the map alone, not the
 * files.
 */
#include "bridge/snapshot_registry.h"

#include "bridge/identifiers.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/path.h"

namespace orvalise::bridge {

SnapshotArea::SnapshotArea(std::string id, const std::string& root)
    : id_(std::move(id)), directory_(platform::appendingPathComponent(root, id_)) {
  platform::createDirectory(directory_);
  try {
    platform::createDirectory(platform::appendingPathComponent(directory_, "assets"));
  } catch (const Failure&) {
    // The destructor does not run for an object whose constructor threw.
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

std::string SnapshotArea::snapshotPath() const { return platform::appendingPathComponent(directory_, "snapshot"); }

std::string SnapshotArea::assetsPath(std::string_view board) const {
  return platform::appendingPathComponent(platform::appendingPathComponent(directory_, "assets"), board);
}

void SnapshotArea::removeNow() {
  if (removed_) return;
  // Set before the attempt, so a removal that throws is not tried again by the destructor.
  removed_ = true;
  platform::removeTree(directory_);
}

std::shared_ptr<SnapshotArea> SnapshotRegistry::prepare() {
  return std::make_shared<SnapshotArea>(newSnapshotId(), root_);
}

void SnapshotRegistry::publish(const std::shared_ptr<SnapshotArea>& area) {
  std::lock_guard lock(mutex_);
  areas_.emplace(area->id(), area);
}

std::shared_ptr<SnapshotArea> SnapshotRegistry::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = areas_.find(id);
  return found == areas_.end() ? nullptr : found->second;
}

std::shared_ptr<SnapshotArea> SnapshotRegistry::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = areas_.find(id);
  if (found == areas_.end()) return nullptr;
  // Moved out to the caller, so no tree is deleted while the mutex is held.
  std::shared_ptr<SnapshotArea> area = std::move(found->second);
  areas_.erase(found);
  return area;
}

}  // namespace orvalise::bridge
