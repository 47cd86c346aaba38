/*
 * Tells whether a path still leads somewhere after following links.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/files.h"

namespace orvalise::platform {

bool linkTargetExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // A circle of links (ELOOP) has no target; errors like EACCES throw.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  throw PlatformError("Could not read the attributes of", path, errno);
}

}  // namespace orvalise::platform
