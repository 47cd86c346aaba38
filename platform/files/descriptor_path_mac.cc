#include <fcntl.h>
#include <sys/param.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/directory_at.h"

namespace orvalise::platform {

std::string pathThroughDescriptor(int directory) {
  // macOS has no name that resolves through a descriptor; the directory's
  // present name is the closest it offers, found anew wherever it was moved.
  char path[MAXPATHLEN];
  if (::fcntl(directory, F_GETPATH, path) != 0) {
    throw PlatformError("Could not find the path of descriptor", std::to_string(directory), errno);
  }
  return path;
}

}  // namespace orvalise::platform
