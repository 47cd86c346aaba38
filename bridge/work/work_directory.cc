#include "bridge/work/work_directory.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/directory_at.h"
#include "platform/files/path.h"

namespace orvalise::bridge {
namespace {
constexpr const char* kSnapshots = "snapshots";
}  // namespace

WorkDirectory::WorkDirectory(const std::string& cacheDirectory)
    : directory_(platform::appendingPathComponent(cacheDirectory, "orvalise")),
      snapshotsPath_(platform::appendingPathComponent(directory_.path(), kSnapshots)) {
  // Holding the directory's lock proves that no other bridge uses what is
  // left here.
  platform::removeTreeAt(directory_.fd(), kSnapshots, snapshotsPath_);
  snapshots_ = platform::makePrivateDirectoryAt(directory_.fd(), kSnapshots, snapshotsPath_);
}

WorkDirectory::~WorkDirectory() { removeSnapshots(); }

platform::UniqueFd WorkDirectory::openSnapshots() const {
  platform::UniqueFd copy(::fcntl(snapshots_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) throw PlatformError("Could not open directory", snapshotsPath_, errno);
  return copy;
}

void WorkDirectory::removeSnapshots() noexcept {
  try {
    platform::removeTreeAt(directory_.fd(), kSnapshots, snapshotsPath_);
  } catch (const Failure&) {
  }
}

}  // namespace orvalise::bridge
