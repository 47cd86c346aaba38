/*
 * Resolves the /proc/self/exe link into a path string.
 */
#include "platform/process/own_executable.h"

#include <limits.h>
#include <unistd.h>

namespace orvalise::platform {

std::optional<std::string> ownExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts a long target silently, so a full buffer counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace orvalise::platform
