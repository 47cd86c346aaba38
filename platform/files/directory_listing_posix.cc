/*
 * Collects a directory's names until readdir returns null, then lets errno decide between a
 * complete list and an exception.
 */
#include <dirent.h>

#include <cerrno>
#include <memory>

#include "platform/failure.h"
#include "platform/files/directory_listing.h"

namespace orvalise::platform {

std::vector<std::string> directoryEntries(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
  if (!directory) throw PlatformError("Could not list", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // Reset in each round, since the calls made while storing a name may leave errno set.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // A failure partway discards the names gathered so far, so no caller mistakes them for the full
  // list.
  if (errno != 0) throw PlatformError("Could not list", path, errno);
  return names;
}

}  // namespace orvalise::platform
