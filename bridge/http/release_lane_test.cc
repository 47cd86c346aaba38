#include "bridge/http/release_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvalise::bridge {
namespace {

using namespace std::chrono_literals;

// Something whose last release waits until the test lets it finish, and
// notes on which thread that happened. Released on the caller's thread, it
// would hold the caller until its wait ran out.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool waitedInVain = false;
  std::thread::id releasedOn;
  int released = 0;
};

struct SlowToRelease {
  explicit SlowToRelease(Gate& waitFor) : gate(waitFor) {}
  SlowToRelease(const SlowToRelease&) = delete;
  Gate& gate;
  ~SlowToRelease() {
    std::unique_lock lock(gate.mutex);
    gate.waitedInVain = !gate.changed.wait_for(lock, 10s, [&] { return gate.open; });
    gate.releasedOn = std::this_thread::get_id();
    ++gate.released;
    gate.changed.notify_all();
  }
};

TEST(ReleaseLaneTest, TheLastReleaseHappensOnTheLaneAndNeverHoldsTheCaller) {
  Gate gate;
  ReleaseLane lane;
  lane.release(std::make_shared<const SlowToRelease>(gate));
  // Reached at once: the release waits on the lane for the gate.
  {
    std::unique_lock lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
    ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.released == 1; }));
  }
  EXPECT_FALSE(gate.waitedInVain);
  EXPECT_NE(gate.releasedOn, std::this_thread::get_id());
}

TEST(ReleaseLaneTest, WhatStillWaitsIsReleasedWhenTheLaneEnds) {
  Gate gate;
  gate.open = true;
  {
    ReleaseLane lane;
    for (int i = 0; i < 100; ++i) lane.release(std::make_shared<const SlowToRelease>(gate));
    lane.release(nullptr);
  }
  EXPECT_EQ(gate.released, 100);
}

// A reference someone else still holds is only dropped: what it refers to
// stays theirs.
TEST(ReleaseLaneTest, AReferenceStillHeldElsewhereKeepsItsObject) {
  auto kept = std::make_shared<const int>(7);
  {
    ReleaseLane lane;
    lane.release(kept);
  }
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(*kept, 7);
}

}  // namespace
}  // namespace orvalise::bridge
