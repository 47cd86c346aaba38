/*
 * Runs real /bin/sh scripts through the launcher and polls each child until its end, or its first
 * line, shows up. Polling is needed because a thread inside the child object records both facts.
 * One test compares final states over a table of scripts; the other follows a child that runs
 * until terminated.
 */
#include "platform/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace orvalise::platform {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> shell(const std::string& script) {
  return makeProcessLauncher()->launch("/bin/sh", {"-c", script});
}

template <typename Condition>
bool within(std::chrono::milliseconds timeout, Condition condition) {
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero timeout.
  for (auto deadline = std::chrono::steady_clock::now() + timeout; !condition();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How the program ended, and whether a whole line came before, as each kind
// of program leaves it. Output larger than a pipe holds must not stall it.
TEST(ChildProcess, TellsHowItEndedAndWhetherALineCame) {
  struct Case {
    const char* script;
    // Whether a signal ended it, then the exit status or signal number.
    ProcessEnd end;
    bool line;
  } cases[] = {
      {"exit 3", {false, 3}, false},
      {"printf 'ready\\n'; exit 0", {false, 0}, true},
      {"printf 'no end of line'; exit 1", {false, 1}, false},
      {"head -c 1048576 /dev/zero; exit 5", {false, 5}, false},
      {"printf 'x\\n'; kill -KILL $$", {true, SIGKILL}, true},
      {"echo to the null device >&2; exit 0", {false, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::unique_ptr<ChildProcess> child = shell(c.script);
    ASSERT_TRUE(within(20s, [&] { return child->ended().has_value(); })) << "never seen to end";
    EXPECT_EQ(child->ended(), c.end);
    // Output is drained before the end is published, so this flag is final here.
    EXPECT_EQ(child->wroteLine(), c.line);
    child->terminate();  // reaches nobody now
  }
}

TEST(ChildProcess, ARunningProgramHasNotEndedUntilItIsTerminated) {
  // exec puts sleep in the shell's own process, so SIGTERM reaches it directly.
  std::unique_ptr<ChildProcess> child = shell("echo serving; exec sleep 60");
  ASSERT_TRUE(within(20s, [&] { return child->wroteLine(); }));
  EXPECT_FALSE(child->ended());
  child->terminate();
  ASSERT_TRUE(within(20s, [&] { return child->ended().has_value(); }));
  EXPECT_EQ(child->ended(), (ProcessEnd{true, SIGTERM}));
}

}  // namespace
}  // namespace orvalise::platform
