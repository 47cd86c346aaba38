#include "platform/files/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/process/interruption.h"

namespace orvalise::platform {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write blocked on a pipe nobody reads returns EINTR only when a
      // signal arrives: one that asks the program to stop ends the write,
      // or nothing else ever would.
      if (errno == EINTR && !interruptionSignal()) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace orvalise::platform
