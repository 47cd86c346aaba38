#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// Opens the directory at `path` without following a link, made first when
// missing (parents too, mode 0700) and made private (mode 0700). Throws
// PlatformError when it is not a directory or belongs to another user.
UniqueFd openPrivateDirectory(const std::string& path);

// A directory that only this user may enter (mode 0700), held by this process
// for the object's life through an exclusive lock on a file inside it, so
// that two processes never share it. Missing parents are made with mode 0700.
// Throws PlatformError when the path is a symbolic link or not a directory,
// belongs to another user, or another process holds it.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(std::string path);
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The directory as it was opened and checked, whatever its name is later.
  int fd() const { return directory_.get(); }
  // The lock file's name inside the directory.
  static constexpr const char* kLockName = ".lock";

 private:
  std::string path_;
  UniqueFd directory_;
  UniqueFd lock_;
};

}  // namespace orvalise::platform
