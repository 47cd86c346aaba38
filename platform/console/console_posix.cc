#include "platform/console/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/write_all.h"

namespace orvalise::platform {

int writeStandardOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
int writeStandardError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

int writeStandardErrorIfReady(std::string_view bytes) {
  struct pollfd stream = {STDERR_FILENO, POLLOUT, 0};
  int ready = ::poll(&stream, 1, 0);
  if (ready < 0) return errno;
  if (ready == 0 || !(stream.revents & POLLOUT)) return EAGAIN;
  return writeStandardError(bytes);
}

}  // namespace orvalise::platform
