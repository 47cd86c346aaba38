#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvalise::bridge {

// One snapshot taken by this bridge and everything made from it, in a
// directory of its own. The directory goes with the last holder of the area:
// a request still reading it keeps it until that request has ended.
class SnapshotArea {
 public:
  // Makes the area's directory below `root`.
  SnapshotArea(std::string id, const std::string& root);
  ~SnapshotArea();
  SnapshotArea(const SnapshotArea&) = delete;
  SnapshotArea& operator=(const SnapshotArea&) = delete;

  const std::string& id() const { return id_; }
  // The snapshot directory, as the snapshot command makes it.
  std::string snapshotPath() const;
  // Where one board's assets are preserved, by the board's canonical text.
  std::string assetsPath(std::string_view board) const;

  // Removes the directory now; throws PlatformError.
  void removeNow();

 private:
  std::string id_;
  std::string directory_;
  bool removed_ = false;
};

// The snapshots of this bridge run, by identifier. Identifiers of another
// run, or of a snapshot already deleted, are unknown.
class SnapshotRegistry {
 public:
  explicit SnapshotRegistry(std::string root) : root_(std::move(root)) {}

  // A new area under a fresh identifier, not yet findable.
  std::shared_ptr<SnapshotArea> prepare();
  // Makes a prepared area findable once its snapshot is complete.
  void publish(const std::shared_ptr<SnapshotArea>& area);
  // Nothing when unknown.
  std::shared_ptr<SnapshotArea> find(std::string_view id) const;
  // Takes the area out; nothing when unknown. It is removed from disk by
  // whoever holds it last.
  std::shared_ptr<SnapshotArea> take(std::string_view id);

 private:
  std::string root_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SnapshotArea>, std::less<>> areas_;
};

}  // namespace orvalise::bridge
