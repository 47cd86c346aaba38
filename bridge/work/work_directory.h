#pragma once

#include <string>

#include "platform/files/private_directory.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// The bridge's private work area, "<cache>/orvalise" with mode 0700, held by
// one bridge at a time. Snapshots and everything made from them live below
// its "snapshots" directory, which lasts exactly as long as this object:
// whatever an earlier run left there (a bridge that was killed) is removed
// when the next one starts. Both are opened once and reached only through
// their descriptors afterwards, so a folder above them renamed or swapped
// later changes nothing.
class WorkDirectory {
 public:
  explicit WorkDirectory(const std::string& cacheDirectory);
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  // The names the directories had at start-up, for messages.
  const std::string& path() const { return directory_.path(); }
  const std::string& snapshotsPath() const { return snapshotsPath_; }
  // A descriptor of its own for the snapshots directory.
  platform::UniqueFd openSnapshots() const;

  // Removes the snapshots now, for a process that ends without running
  // destructors. Failures are ignored: the next start removes what is left.
  void removeSnapshots() noexcept;

 private:
  platform::PrivateDirectory directory_;
  std::string snapshotsPath_;
  platform::UniqueFd snapshots_;
};

}  // namespace orvalise::bridge
