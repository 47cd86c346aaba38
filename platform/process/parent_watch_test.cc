#include "platform/process/parent_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/failure.h"

namespace orvalise::platform {
namespace {

using namespace std::chrono_literals;

// What the watched process saw, as its exit status.
enum Outcome {
  signalled = 0,
  signalTooEarly = 10,
  noSignal = 11,
  watchFailed = 12,
  parentNeverEnded = 13,
};

bool pending(int signal) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signal) == 1;
}

// Runs in the watched process: its parent ends either once the watch runs
// or before the watch starts.
[[noreturn]] void watchedProcess(bool parentEndsFirst, int readyWrite) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  const pid_t parent = getppid();
  if (parentEndsFirst) {
    ::close(readyWrite);  // the parent ends on seeing this
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (getppid() == parent) {
      if (std::chrono::steady_clock::now() > deadline) _exit(parentNeverEnded);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::unique_ptr<ParentWatch> watch;
  try {
    watch = watchParent(parent, SIGUSR1);
  } catch (const Failure&) {
    _exit(watchFailed);
  }
  if (parentEndsFirst) _exit(pending(SIGUSR1) ? signalled : noSignal);
  if (pending(SIGUSR1)) _exit(signalTooEarly);
  ::close(readyWrite);
  timespec timeout{5, 0};
  _exit(sigtimedwait(&usr1, nullptr, &timeout) == SIGUSR1 ? signalled : noSignal);
}

// Starts parent and watched child; the parent ends when the child closes its
// end of the pipe. Returns the child's outcome; the child comes to this
// process to be reaped.
int watchedOutcome(bool parentEndsFirst) {
  int ready[2], report[2];
  if (pipe(ready) != 0 || pipe(report) != 0) return -1;
  pid_t parent = fork();
  if (parent == 0) {
    pid_t child = fork();
    if (child == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      ::close(report[1]);
      watchedProcess(parentEndsFirst, ready[1]);
    }
    ::close(ready[1]);
    ::write(report[1], &child, sizeof child);
    char byte;
    ::read(ready[0], &byte, 1);  // end of file once the child is ready
    _exit(0);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(report[1]);
  pid_t child = -1;
  ssize_t got = ::read(report[0], &child, sizeof child);
  ::close(report[0]);
  ::waitpid(parent, nullptr, 0);
  int status = 0;
  if (got != sizeof child || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class ParentWatchLinux : public ::testing::TestWithParam<bool> {
 protected:
  // The orphaned child comes here, so its outcome can be read.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(ParentWatchLinux, TheSignalComesOnceTheParentHasEndedAndNotBefore) {
  EXPECT_EQ(watchedOutcome(GetParam()), signalled);
}

INSTANTIATE_TEST_SUITE_P(Timing, ParentWatchLinux, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ParentEndedBeforeTheWatch" : "ParentEndsLater"; });

}  // namespace
}  // namespace orvalise::platform
