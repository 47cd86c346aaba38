#include "platform/process/quit_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace orvalise::platform {
namespace {

bool readable(int fd) {
  pollfd descriptor{fd, POLLIN, 0};
  return ::poll(&descriptor, 1, 0) == 1;
}

struct sigaction current(int signal) {
  struct sigaction action{};
  ::sigaction(signal, nullptr, &action);
  return action;
}

// Each signal that asks to quit arrives as a byte instead of ending the
// process; one ignored beforehand (nohup) stays ignored; and the old handling
// comes back afterwards.
TEST(QuitSignals, TurnsQuitSignalsIntoBytesAndKeepsIgnoredOnesIgnored) {
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  ASSERT_NE(::signal(SIGTERM, SIG_DFL), SIG_ERR);
  ASSERT_NE(::signal(SIGINT, SIG_DFL), SIG_ERR);
  {
    QuitSignals quitSignals;
    ::raise(SIGHUP);
    EXPECT_FALSE(readable(quitSignals.readableFd())) << "an ignored SIGHUP was taken over";
    for (int signal : {SIGTERM, SIGINT}) {
      ::raise(signal);
      EXPECT_TRUE(readable(quitSignals.readableFd())) << strsignal(signal);
      quitSignals.drain();
      EXPECT_FALSE(readable(quitSignals.readableFd()));
    }
  }
  EXPECT_EQ(current(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(current(SIGTERM).sa_handler, SIG_DFL);
  EXPECT_EQ(current(SIGINT).sa_handler, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace orvalise::platform
