#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace orvalise::platform {
namespace {

int writeAll(int fd, std::string_view bytes) {
  // A pipe may accept only part of a large document; the rest follows.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

int writeStandardOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
int writeStandardError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

}  // namespace orvalise::platform
