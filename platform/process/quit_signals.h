#pragma once

#include <signal.h>

#include <array>
#include <functional>
#include <memory>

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

// The same three signals on Apple, where the application's loop is the main
// dispatch queue: each calls `quit` there (a dispatch signal source), never
// inside a signal handler. Their default action is replaced by an empty
// handler while this exists, so SIGTERM no longer kills the process
// outright, and programs started meanwhile still get the default; a signal
// ignored when this was made stays ignored. Made and destroyed on the main
// thread.
class MainQueueQuitSignals {
 public:
  explicit MainQueueQuitSignals(std::function<void()> quit);
  ~MainQueueQuitSignals();
  MainQueueQuitSignals(const MainQueueQuitSignals&) = delete;
  MainQueueQuitSignals& operator=(const MainQueueQuitSignals&) = delete;

 private:
  struct Sources;
  std::unique_ptr<Sources> sources_;
};

}  // namespace orvalise::platform
