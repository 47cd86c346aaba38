#include "bridge/work/work_directory.h"

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/path.h"

namespace orvalise::bridge {

WorkDirectory::WorkDirectory(const std::string& cacheDirectory)
    : directory_(platform::appendingPathComponent(cacheDirectory, "orvalise")),
      snapshots_(platform::appendingPathComponent(directory_.path(), "snapshots")) {
  // Holding the directory's lock proves that no other bridge uses what is
  // left here.
  if (platform::itemInfo(snapshots_)) platform::removeTree(snapshots_);
  platform::createDirectory(snapshots_);
}

WorkDirectory::~WorkDirectory() { removeSnapshots(); }

void WorkDirectory::removeSnapshots() noexcept {
  try {
    platform::removeTree(snapshots_);
  } catch (const Failure&) {
  }
}

}  // namespace orvalise::bridge
