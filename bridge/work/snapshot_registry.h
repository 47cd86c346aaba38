#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace orvalise::bridge {

// One snapshot taken by this bridge and everything made from it, in a
// directory of its own. The directory goes with the last holder of the area:
// a request still reading it keeps it until that request has ended. It is
// reached only through its descriptor; the paths it gives lead there.
class SnapshotArea {
 public:
  // Makes the area's directory in `root`, mode 0700.
  SnapshotArea(std::string id, std::shared_ptr<const platform::UniqueFd> root);
  ~SnapshotArea();
  SnapshotArea(const SnapshotArea&) = delete;
  SnapshotArea& operator=(const SnapshotArea&) = delete;

  const std::string& id() const { return id_; }
  // The snapshot directory, as the snapshot command makes it.
  std::string snapshotPath() const;
  // Where one board's assets are preserved, by the board's canonical text.
  std::string assetsPath(std::string_view board) const;
  // The area's own directory, where a board's records are made while they
  // are sent. Asked anew each time, where the system names a directory only
  // by its present path (macOS).
  std::string directory() const;

  // Removes the directory now; throws PlatformError.
  void removeNow();

 private:
  std::string id_;
  std::shared_ptr<const platform::UniqueFd> root_;
  platform::UniqueFd held_;
  std::string directory_;
  bool removed_ = false;
};

// The snapshots of this bridge run, by identifier. Identifiers of another
// run, or of a snapshot already deleted, are unknown. Each snapshot is a
// whole copy of Freeform's database, so only a few are kept, and one nobody
// has used for a while goes by itself.
class SnapshotRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaximumSnapshots = 4;
  static constexpr Clock::duration kUnusedFor = std::chrono::minutes(30);

  // Every area is made in `root`, held from here on.
  explicit SnapshotRegistry(platform::UniqueFd root, std::function<Clock::time_point()> now = Clock::now);
  // Opens `root` first; throws PlatformError.
  explicit SnapshotRegistry(const std::string& root, std::function<Clock::time_point()> now = Clock::now);

  // A path that leads to the directory every area is made in.
  const std::string& root() const { return rootPath_; }

  // A new area under a fresh identifier, not yet findable. Throws
  // BridgeError 429 when as many snapshots as allowed are kept already.
  std::shared_ptr<SnapshotArea> prepare();
  // Makes a prepared area findable once its snapshot is complete.
  void publish(const std::shared_ptr<SnapshotArea>& area);
  // Nothing when unknown. Finding a snapshot is using it.
  std::shared_ptr<SnapshotArea> find(std::string_view id);
  // Takes the area out; nothing when unknown. It is removed from disk by
  // whoever holds it last.
  std::shared_ptr<SnapshotArea> take(std::string_view id);
  // Takes out every snapshot unused for kUnusedFor; each is removed from disk
  // by whoever holds it last, here unless a request is still reading it.
  void removeUnused();

 private:
  struct Entry {
    std::shared_ptr<SnapshotArea> area;
    Clock::time_point lastUsed;
  };

  std::shared_ptr<const platform::UniqueFd> root_;
  std::string rootPath_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> areas_;
};

}  // namespace orvalise::bridge
