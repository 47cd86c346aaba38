#include <sys/stat.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/directory_at.h"

namespace orvalise::platform {

std::string pathThroughDescriptor(int directory) {
  // The kernel resolves this name to the open directory itself, whatever
  // became of the folders above it.
  const std::string path = "/proc/self/fd/" + std::to_string(directory);
  struct stat named;
  struct stat held;
  if (::fstat(directory, &held) != 0) throw PlatformError("Could not read the attributes of", path, errno);
  if (::stat(path.c_str(), &named) != 0) throw PlatformError("Could not reach the work directory through", path, errno);
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    throw PlatformError("Could not reach the work directory through", path, "/proc is not the kernel's");
  }
  return path;
}

}  // namespace orvalise::platform
