/*
 * Asks the system about standard error afresh on each call and keeps no state, so resizes and
 * job-control changes show at once.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console/terminal.h"

namespace orvalise::platform {

bool standardErrorIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

size_t standardErrorColumns() noexcept {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool inForegroundOfStandardError() noexcept {
  // Gives -1 when standard error is not the controlling terminal, which counts as background.
  pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  return foreground != -1 && foreground == ::getpgrp();
}

}  // namespace orvalise::platform
