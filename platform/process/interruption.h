#pragma once

#include <memory>

#include "platform/failure.h"

namespace orvalise::platform {

// The user asked the program to stop (Ctrl-C, SIGTERM or SIGHUP). Thrown from
// the long loops so that the destructors on the way out remove whatever was
// half made; the front door turns it into exit status 128 + the signal number.
class Interrupted : public Failure {
 public:
  explicit Interrupted(int signalNumber);
  int signalNumber() const noexcept { return signalNumber_; }

 private:
  int signalNumber_;
};

// While an object of this class lives, SIGINT, SIGTERM and SIGHUP no longer
// end the process at once: the first of them is noted, and every long loop
// (hashing, copying, writing, flushing, SQLite statements) stops at its next
// check by throwing Interrupted. A signal that was ignored when the scope
// began (nohup, a background job of a script) stays ignored. One scope at a
// time, opened by a program's entry point; when it ends, the previous
// dispositions come back and the noted signal is forgotten.
class InterruptionScope {
 public:
  InterruptionScope();
  ~InterruptionScope();
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The signal that asked to stop, or 0. Cheap enough for every block of a loop.
int interruptionSignal() noexcept;

// Throws Interrupted when a signal asked to stop.
void throwIfInterrupted();

}  // namespace orvalise::platform
