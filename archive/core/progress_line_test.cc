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

TEST(ProgressText, SaysDoneOfTotalRateAndTimeLeft) {
  struct Case {
    uint64_t done, total;
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0, 0, 2s, "0 B of 0 B processed"},
      {0, 4096, 2s, "0 B of 4.0 KiB processed"},
      {512, 1024, 1s, "512 B of 1.0 KiB processed, 512 B/s, 1 s left"},
      {100 << 20, 400 << 20, 2s, "100.0 MiB of 400.0 MiB processed, 50.0 MiB/s, 6 s left"},
      // Rounded up: work remains, so never "0 s".
      {1000, 1001, 1s, "1000 B of 1001 B processed, 1000 B/s, 1 s left"},
      {uint64_t{3} << 30, uint64_t{3} << 32, 60s, "3.0 GiB of 12.0 GiB processed, 51.2 MiB/s, 3 min 0 s left"},
      {1 << 20, uint64_t{8} << 30, 1s, "1.0 MiB of 8.0 GiB processed, 1.0 MiB/s, 2 h 16 min left"},
      // A file grew after the total was estimated: the total follows.
      {3000, 2000, 1s, "2.9 KiB of 2.9 KiB processed, 2.9 KiB/s, 0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.elapsed), c.text) << c.text;
}

TEST(ProgressLine, QuietForTheFirstSecondThenAtMostFourTimesASecond) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(terminal, clock);
  line.expect(4000);
  line.advance(100);
  clock.time += 1s;
  line.advance(100);  // exactly one second: still quiet
  EXPECT_TRUE(terminal.writes.empty());

  clock.time += 1ms;
  line.advance(100);
  ASSERT_EQ(terminal.writes.size(), 1u);
  EXPECT_EQ(terminal.writes[0], std::string("\r") + progressText(300, 4000, 1001ms) + "\x1b[K");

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

TEST(ProgressLine, ShortWorkWritesNothingAtAll) {
  FakeClock clock;
  FakeTerminal terminal;
  {
    ProgressLine line(terminal, clock);
    line.expect(10);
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
    ProgressLine line(terminal, clock);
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
  ProgressLine line(terminal, clock);
  line.expect(uint64_t{5} << 30);
  clock.time += 2s;
  line.advance(uint64_t{1} << 30);
  ASSERT_EQ(terminal.writes.size(), 1u);
  EXPECT_EQ(terminal.writes[0], "\r1.0 GiB of 5.0 GiB \x1b[K");
}

TEST(ProgressLine, AFailedWriteEndsTheLineWithoutFailingTheWork) {
  FakeClock clock;
  FakeTerminal terminal;
  terminal.failing = true;
  ProgressLine line(terminal, clock);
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
  ProgressLine line(terminal, clock);
  clock.time += 2s;
  line.advance(1);
  EXPECT_TRUE(terminal.writes.empty());
  terminal.foreground = true;
  clock.time += 1s;
  line.advance(1);
  EXPECT_EQ(terminal.writes.size(), 1u);
}

TEST(ProgressLine, ForgoneWorkLeavesTheTotal) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(terminal, clock);
  line.expect(4096);
  line.forgo(3072);
  line.forgo(5000);  // never below zero
  line.expect(2048);
  clock.time += 2s;
  line.advance(1024);
  EXPECT_EQ(terminal.writes.at(0), std::string("\r") + progressText(1024, 2048, 2s) + "\x1b[K");
}

TEST(ProgressLine, WorkersOnTwoThreadsAreAllCounted) {
  FakeClock clock;
  FakeTerminal terminal;
  ProgressLine line(terminal, clock);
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
  EXPECT_EQ(terminal.writes[0], std::string("\r") + progressText(200000, 0, 3s) + "\x1b[K");
}

}  // namespace
}  // namespace orvalise::archive
