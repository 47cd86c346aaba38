#include "archive/core/progress_line.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvalise::archive {
namespace {

using namespace std::chrono_literals;

struct FakeClock final : ProgressClock {
  std::chrono::nanoseconds time{5s};
  std::chrono::nanoseconds now() const noexcept override { return time; }
};

struct FakeTerminal final : ProgressTerminal {
  std::vector<std::string> writes;
  size_t width = 80;
  bool foreground = true;
  bool failing = false;
  bool write(std::string_view bytes) noexcept override {
    writes.emplace_back(bytes);
    return !failing;
  }
  size_t columns() const noexcept override { return width; }
  bool inForeground() const noexcept override { return foreground; }
};

constexpr const char* kErase = "\r\x1b[K";

constexpr ProgressJob kCopying{"Copying and verifying", ""};
constexpr ProgressJob kPreserving{"Preserving", " of assets"};

TEST(ProgressText, SaysTheJobsSizeTheShareDoneTheRateAndTheTimeLeft) {
  constexpr uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
  struct Case {
    ProgressJob job;
    uint64_t size, done, total;
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {kCopying, 0, 0, 0, 2s, "Copying and verifying 0 B: 0 %"},
      {kCopying, 1024, 0, 4096, 2s, "Copying and verifying 1.0 KiB: 0 %"},
      // The rate is of the job's own bytes: half of 256 B in a second.
      {kCopying, 256, 512, 1024, 1s, "Copying and verifying 256 B: 50 %, 128 B/s, 1 s left"},
      // Four passes over 1.5 GiB, a little over 48 % of them done.
      {kCopying, 3 * GiB / 2, 3092376454, 6 * GiB, 10s, "Copying and verifying 1.5 GiB: 48 %, 73.7 MiB/s, 11 s left"},
      {kPreserving, 48 * MiB, 96 * MiB, 192 * MiB, 4s, "Preserving 48.0 MiB of assets: 50 %, 6.0 MiB/s, 4 s left"},
      // Rounded down, and never 100 % while work remains; the time rounded
      // up, so never "0 s" then either.
      {kCopying, 1000, 999'999, 1'000'000, 1s, "Copying and verifying 1000 B: 99 %, 1000 B/s, 1 s left"},
      {kCopying, 3, 2, 3, 2s, "Copying and verifying 3 B: 66 %, 1 B/s, 1 s left"},
      {kCopying, 200, 1, 200, 1s, "Copying and verifying 200 B: 0 %, 1 B/s, 3 min 19 s left"},
      // Where a share in floating point falls just short of the whole number.
      {kCopying, 100, 29, 100, 1s, "Copying and verifying 100 B: 29 %, 29 B/s, 3 s left"},
      // Beyond what 64 bits hold once multiplied by 100.
      {kCopying, uint64_t{1} << 62, uint64_t{1} << 62, (uint64_t{1} << 62) + 1, 1s,
       "Copying and verifying 4096.0 PiB: 99 %, 4096.0 PiB/s, 1 s left"},
      {kCopying, 3 * GiB, 3 * GiB, 12 * GiB, 60s, "Copying and verifying 3.0 GiB: 25 %, 12.8 MiB/s, 3 min 0 s left"},
      {kCopying, 2 * GiB, MiB, 8 * GiB, 1s, "Copying and verifying 2.0 GiB: 0 %, 256.0 KiB/s, 2 h 16 min left"},
      // A file grew after the total was estimated: the work is then done.
      {kCopying, 500, 3000, 2000, 1s, "Copying and verifying 500 B: 100 %, 500 B/s, 0 s left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.job, c.size, c.done, c.total, c.elapsed), c.text) << c.text;
  }
}

TEST(ProgressLine, QuietForTheFirstSecondThenAtMostFourTimesASecond) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(kCopying, terminal, clock);
  line.expect(1000, 4);
  line.advance(100);
  clock.time += 1s;
  line.advance(100);  // exactly one second: still quiet
  EXPECT_TRUE(terminal.writes.empty());

  clock.time += 1ms;
  line.advance(100);
  ASSERT_EQ(terminal.writes.size(), 1u);
  EXPECT_EQ(terminal.writes[0], std::string("\r") + progressText(kCopying, 1000, 300, 4000, 1001ms) + "\x1b[K");

  clock.time += 249ms;
  line.advance(100);
  EXPECT_EQ(terminal.writes.size(), 1u);
  clock.time += 2ms;
  line.advance(100);
  EXPECT_EQ(terminal.writes.size(), 2u);

  line.erase();
  EXPECT_EQ(terminal.writes.back(), kErase);
  clock.time += 10s;
  line.advance(100);  // nothing after the erase
  EXPECT_EQ(terminal.writes.size(), 3u);
}

// The closing steps (flushes, the manifest, the rename) come after the last
// byte: a line drawn then would say 100 % while the job still runs.
TEST(ProgressLine, TheStepThatCompletesTheBytesDrawsNothing) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(kCopying, terminal, clock);
  line.expect(1000, 1);
  clock.time += 2s;
  line.advance(1000);
  EXPECT_TRUE(terminal.writes.empty());
}

TEST(ProgressLine, ShortWorkWritesNothingAtAll) {
  FakeClock clock;
  FakeTerminal terminal;
  {
    ProgressLine line(kCopying, terminal, clock);
    line.expect(10, 1);
    line.advance(10);
    clock.time += 900ms;
    line.erase();
  }
  EXPECT_TRUE(terminal.writes.empty());
}

TEST(ProgressLine, DroppedOnTheWayOutOfAFailureErasesItsLine) {
  FakeClock clock;
  FakeTerminal terminal;
  try {
    ProgressLine line(kCopying, terminal, clock);
    clock.time += 2s;
    line.advance(1);
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(terminal.writes.size(), 2u);
  EXPECT_EQ(terminal.writes[1], kErase);
}

TEST(ProgressLine, NeverWiderThanTheTerminal) {
  FakeClock clock;
  FakeTerminal terminal;
  terminal.width = 20;
  ProgressLine line(kCopying, terminal, clock);
  line.expect(uint64_t{5} << 30, 4);
  clock.time += 2s;
  line.advance(uint64_t{1} << 30);
  ASSERT_EQ(terminal.writes.size(), 1u);
  EXPECT_EQ(terminal.writes[0], "\rCopying and verifyi\x1b[K");
}

TEST(ProgressLine, AFailedWriteEndsTheLineWithoutFailingTheWork) {
  FakeClock clock;
  FakeTerminal terminal;
  terminal.failing = true;
  ProgressLine line(kCopying, terminal, clock);
  clock.time += 2s;
  line.advance(1);
  clock.time += 2s;
  line.advance(1);
  EXPECT_EQ(terminal.writes.size(), 1u);
  line.erase();  // tried once: the failed write may have left part of a line
  EXPECT_EQ(terminal.writes.size(), 2u);
  EXPECT_EQ(terminal.writes.back(), kErase);
}

TEST(ProgressLine, DrawsNothingWhileInTheBackground) {
  FakeClock clock;
  FakeTerminal terminal;
  terminal.foreground = false;
  ProgressLine line(kCopying, terminal, clock);
  clock.time += 2s;
  line.advance(1);
  EXPECT_TRUE(terminal.writes.empty());
  terminal.foreground = true;
  clock.time += 1s;
  line.advance(1);
  EXPECT_EQ(terminal.writes.size(), 1u);
}

// A duplicate asset is read once instead of four times: less work, the same
// job.
TEST(ProgressLine, ForgoneWorkLeavesTheJobsSize) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(kPreserving, terminal, clock);
  line.expect(1024, 4);
  line.forgo(3072);
  line.forgo(5000);  // never below zero
  line.expect(512, 4);
  clock.time += 2s;
  line.advance(1024);
  EXPECT_EQ(terminal.writes.at(0), std::string("\r") + progressText(kPreserving, 1536, 1024, 2048, 2s) + "\x1b[K");
  EXPECT_EQ(terminal.writes.at(0), "\rPreserving 1.5 KiB of assets: 50 %, 384 B/s, 2 s left\x1b[K");
}

TEST(ProgressLine, WorkersOnTwoThreadsAreAllCounted) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(kCopying, terminal, clock);
  clock.time += 2s;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) line.advance(1);
  };
  std::thread other(work);
  work();
  other.join();
  clock.time += 1s;
  terminal.writes.clear();
  line.advance(0);
  ASSERT_EQ(terminal.writes.size(), 1u);
  EXPECT_EQ(terminal.writes[0], std::string("\r") + progressText(kCopying, 0, 200000, 0, 3s) + "\x1b[K");
}

}  // namespace
}  // namespace orvalise::archive
