/*
 * Asks statvfs how much room is left and converts it to bytes.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/free_space.h"

namespace orvalise::platform {

uint64_t availableBytes(const std::string& path) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) throw PlatformError("Could not read the free space of", path, errno);
  // f_bavail counts units of f_frsize: 1000 units of 4096 give 4096000.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace orvalise::platform
