/*
 * Probes a path by opening it or by listing it; the first reports an error as a number, the second
 * throws it.
 */
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "platform/failure.h"
#include "platform/file_probe.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {

int openForReadingError(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd ? 0 : errno;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
  if (!directory) throw PlatformError("Could not list", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only a failure sets errno. Clearing
    // it before each call lets the check after the loop tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) throw PlatformError("Could not list", path, errno);
  return names;
}

}  // namespace orvalise::platform
