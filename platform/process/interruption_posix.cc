#include <signal.h>

#include <array>
#include <atomic>
#include <string>

#include "platform/process/interruption.h"

namespace orvalise::platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The one piece of process-wide state: a signal handler is handed nothing but
// the signal number, so the request to stop can only travel through a static.
// A lock-free atomic is safe to store from a handler and to read from the
// worker threads that hash and flush.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteSignal(int number) {
  int none = 0;
  pendingSignal.compare_exchange_strong(none, number, std::memory_order_relaxed);
}

std::string signalName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(number);
  }
}

}  // namespace

Interrupted::Interrupted(int signalNumber)
    : Failure("Interrupted by " + signalName(signalNumber) + "."), signalNumber_(signalNumber) {}

struct InterruptionScope::Saved {
  std::array<struct sigaction, kSignals.size()> previous;
  std::array<bool, kSignals.size()> installed{};
};

InterruptionScope::InterruptionScope() : saved_(std::make_unique<Saved>()) {
  pendingSignal.store(0);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (::sigaction(kSignals[i], nullptr, &saved_->previous[i]) != 0) continue;
    if (saved_->previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction noting {};
    noting.sa_handler = noteSignal;
    sigemptyset(&noting.sa_mask);
    // No SA_RESTART: a call blocked in the kernel returns EINTR, so the loop
    // around it gets to look at the request.
    noting.sa_flags = 0;
    saved_->installed[i] = ::sigaction(kSignals[i], &noting, nullptr) == 0;
  }
}

InterruptionScope::~InterruptionScope() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (saved_->installed[i]) ::sigaction(kSignals[i], &saved_->previous[i], nullptr);
  }
  pendingSignal.store(0);
}

int interruptionSignal() noexcept { return pendingSignal.load(std::memory_order_relaxed); }

void throwIfInterrupted() {
  if (int number = interruptionSignal()) throw Interrupted(number);
}

}  // namespace orvalise::platform
