#pragma once

#include <signal.h>

#include <array>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) into
// bytes on a pipe, so that an event loop can quit in order instead of the
// program dying at once. A signal that was ignored when this was made stays
// ignored: a program started under nohup keeps running when its terminal
// closes. One at a time per process; the previous handling comes back when it
// is destroyed.
class QuitSignals {
 public:
  QuitSignals();  // raises a PlatformError when the pipe cannot be made
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Becomes readable once one of the signals has come.
  int readableFd() const { return read_.get(); }
  // Empties the pipe.
  void drain();

 private:
  static constexpr std::array<int, 3> handled_ = {SIGTERM, SIGINT, SIGHUP};
  UniqueFd read_;
  UniqueFd write_;
  std::array<struct sigaction, 3> previous_{};
  std::array<bool, 3> installed_{};
};

}  // namespace orvalise::platform
