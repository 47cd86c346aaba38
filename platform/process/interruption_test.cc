#include "platform/process/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/files/scratch_directory_test.h"
#include "platform/files/sha256.h"

namespace orvalise::platform {
namespace {

void (*currentHandler(int number))(int) {
  struct sigaction now {};
  sigaction(number, nullptr, &now);
  return now.sa_handler;
}

TEST(InterruptionTest, TheFirstOfTheThreeSignalsIsNotedAndTheProcessLivesOn) {
  for (int first : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(first);
    {
      InterruptionScope scope;
      EXPECT_EQ(interruptionSignal(), 0);
      EXPECT_NO_THROW(throwIfInterrupted());
      ASSERT_EQ(raise(first), 0);
      ASSERT_EQ(raise(first == SIGHUP ? SIGINT : SIGHUP), 0);
      EXPECT_EQ(interruptionSignal(), first);
      try {
        throwIfInterrupted();
        FAIL();
      } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signalNumber(), first);
        const char* name = first == SIGINT ? "SIGINT" : first == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(interrupted.description(), std::string("Interrupted by ") + name + ".");
      }
    }
    // The dispositions from before come back; a new scope starts afresh.
    EXPECT_EQ(currentHandler(first), SIG_DFL);
    InterruptionScope next;
    EXPECT_EQ(interruptionSignal(), 0);
  }
}

// nohup and the background jobs of a script ignore SIGHUP or SIGINT; the
// program must not undo that.
TEST(InterruptionTest, AnIgnoredSignalStaysIgnored) {
  signal(SIGHUP, SIG_IGN);
  {
    InterruptionScope scope;
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_EQ(interruptionSignal(), 0);
  }
  EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
  signal(SIGHUP, SIG_DFL);
}

// The loops that can run for long stop at their next block once a signal
// asked to stop, and what they had started making is gone.
using InterruptedFilesTest = ScratchDirectoryTest;

TEST_F(InterruptedFilesTest, HashingAndCopyingStopAtTheNextBlock) {
  const std::string dir = dir_;
  writeNewFile(dir + "/source", std::string(3 << 20, 'x'));

  InterruptionScope scope;
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_THROW(sha256OfFile(dir + "/source"), Interrupted);
  EXPECT_THROW(copyFileExclusive(dir + "/source", dir + "/copy"), Interrupted);
  EXPECT_FALSE(itemInfo(dir + "/copy").has_value());
}

// A request that arrives in the middle of a multi-GiB file is seen within a
// block or two; a full pass over the file would take several seconds.
TEST_F(InterruptedFilesTest, AMultiGiBHashOrCopyStopsWithinMomentsOfTheSignal) {
  const std::string dir = dir_;
  writeNewFile(dir + "/sparse", "x");
  ASSERT_EQ(::truncate((dir + "/sparse").c_str(), off_t{8} << 30), 0);  // no disk space, many seconds of hashing

  using Clock = std::chrono::steady_clock;
  for (const char* what : {"hash", "copy"}) {
    SCOPED_TRACE(what);
    InterruptionScope scope;
    std::thread signaller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), SIGTERM);
    });
    const Clock::time_point start = Clock::now();
    bool interrupted = false;
    try {
      if (std::string(what) == "hash") {
        sha256OfFile(dir + "/sparse");
      } else {
        copyFileExclusive(dir + "/sparse", dir + "/copy");
      }
    } catch (const Interrupted&) {
      interrupted = true;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    signaller.join();
    if (!interrupted && std::string(what) == "copy" && took.count() < 100) {
      GTEST_SKIP() << "this file system clones files instantly";
    }
    EXPECT_TRUE(interrupted);
    EXPECT_LT(took.count(), 2000);
    EXPECT_FALSE(itemInfo(dir + "/copy").has_value());
  }
}

}  // namespace
}  // namespace orvalise::platform
