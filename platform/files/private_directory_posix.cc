#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/path.h"
#include "platform/files/private_directory.h"

namespace orvalise::platform {
namespace {

void makeDirectories(const std::string& path) {
  if (path == "/" || path.empty()) return;
  // EEXIST also covers a file or link at the name; for the last component, the open in
  // openPrivateDirectory refuses those.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) throw PlatformError("Could not create directory", path, errno);
  // A parent is missing: the recursion climbs to one that exists, then each level is made on the
  // way back.
  makeDirectories(deletingLastPathComponent(path));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw PlatformError("Could not create directory", path, errno);
}

}  // namespace

UniqueFd openPrivateDirectory(const std::string& path) {
  makeDirectories(path);
  // Opened without following a link, so the checks below are about the
  // directory itself and nothing can be swapped in between.
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) throw PlatformError("Could not open directory", path, errno);
  struct stat st;
  if (::fstat(directory.get(), &st) != 0) throw PlatformError("Could not read the attributes of", path, errno);
  if (st.st_uid != ::geteuid()) throw PlatformError("Could not use directory", path, "it belongs to another user");
  // Compares the special bits too, so a directory with mode 02700 is also set to 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(directory.get(), 0700) != 0) {
    throw PlatformError("Could not make private", path, errno);
  }
  return directory;
}

PrivateDirectory::PrivateDirectory(std::string path) : path_(std::move(path)) {
  directory_ = openPrivateDirectory(path_);
  const std::string lockPath = path_ + "/" + kLockName;
  lock_ = UniqueFd(::openat(directory_.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock_) throw PlatformError("Could not open lock file", lockPath, errno);
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw PlatformError("Could not use directory", path_, "another process is using it");
    throw PlatformError("Could not lock", lockPath, errno);
  }
}

}  // namespace orvalise::platform
