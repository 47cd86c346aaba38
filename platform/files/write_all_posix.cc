#include "platform/files/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/process/interruption.h"

namespace orvalise::platform {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A write blocked on a pipe nobody reads returns only when a signal
    // arrives: with EINTR, or with the part it wrote before it blocked. One
    // that asks the program to stop ends the write, or nothing ever would.
    if (written < 0) {
      if (errno == EINTR && !interruptionSignal()) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    if (!bytes.empty() && interruptionSignal()) return EINTR;
  }
  return 0;
}

}  // namespace orvalise::platform
