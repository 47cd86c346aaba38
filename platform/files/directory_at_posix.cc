#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/failure.h"
#include "platform/files/directory_at.h"

namespace orvalise::platform {
namespace {

// Empties the open directory `directory`, depth first. 0 or an errno value.
int emptyDirectory(int directory) {
  // fdopendir takes the descriptor over, so it gets a copy of its own.
  const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return errno;
  DIR* stream = ::fdopendir(listed);
  if (!stream) {
    const int error = errno;
    ::close(listed);
    return error;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int listError = errno;
  ::closedir(stream);
  if (listError) return listError;
  for (const std::string& name : names) {
    if (::unlinkat(directory, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) return errno;
    UniqueFd inner(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return errno;
    if (int error = emptyDirectory(inner.get())) return error;
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  }
  return 0;
}

}  // namespace

UniqueFd makePrivateDirectoryAt(int parent, const std::string& name, const std::string& shownAs) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) throw PlatformError("Could not create directory", shownAs, errno);
  UniqueFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A umask that takes the user's own bits away is undone here.
  if (!directory || ::fchmod(directory.get(), 0700) != 0) {
    const int error = errno;
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    throw PlatformError("Could not create directory", shownAs, error);
  }
  return directory;
}

UniqueFd openDirectoryAt(int parent, const std::string& name, const std::string& shownAs) {
  UniqueFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) throw PlatformError("Could not open directory", shownAs, errno);
  return directory;
}

void removeTreeAt(int parent, const std::string& name, const std::string& shownAs) {
  UniqueFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) {
    if (errno == ENOENT) return;
    // A link or a file in its place goes as itself.
    if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(parent, name.c_str(), 0) == 0) return;
    throw PlatformError("Could not remove", shownAs, errno);
  }
  int error = emptyDirectory(directory.get());
  if (error == 0 && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) error = errno;
  if (error) throw PlatformError("Could not remove", shownAs, error);
}

}  // namespace orvalise::platform
