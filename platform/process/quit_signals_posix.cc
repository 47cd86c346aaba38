#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/process/quit_signals.h"

namespace orvalise::platform {
namespace {

// A signal handler gets no context, so the pipe it writes to is the one value
// it can reach: set while a QuitSignals exists, -1 otherwise.
volatile sig_atomic_t quitPipe = -1;

void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request to quit; nothing more to say.
  [[maybe_unused]] ssize_t written = ::write(quitPipe, &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw PlatformError("Could not watch for quit signals", "", errno);
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
  quitPipe = write_.get();
  struct sigaction action{};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < handled_.size(); ++i) {
    if (::sigaction(handled_[i], nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(handled_[i], &action, nullptr) == 0;
  }
}

QuitSignals::~QuitSignals() {
  for (size_t i = 0; i < handled_.size(); ++i) {
    if (installed_[i]) ::sigaction(handled_[i], &previous_[i], nullptr);
  }
  quitPipe = -1;
}

void QuitSignals::drain() {
  char bytes[64];
  while (::read(read_.get(), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace orvalise::platform
