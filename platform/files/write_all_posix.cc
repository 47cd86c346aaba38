/*
 * Loops over write(2), dropping what each call accepted from the front of the view until nothing
 * is left; empty input makes no call.
 */
#include "platform/files/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace orvalise::platform {

int writeAll(int fd, std::string_view bytes) {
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

}  // namespace orvalise::platform
