#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/process/parent_watch.h"

namespace orvalise::platform {
namespace {

// The kernel keeps the setting for the life of the process; nothing to undo.
class DeathSignal : public ParentWatch {};

}  // namespace

std::unique_ptr<ParentWatch> watchParent(pid_t parent, int signal) {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0) throw PlatformError("Could not watch the parent process", "", errno);
  // A parent that ended before the setting took effect sends nothing; the
  // process has been handed to another parent by then.
  if (::getppid() != parent) ::kill(::getpid(), signal);
  return std::make_unique<DeathSignal>();
}

}  // namespace orvalise::platform
