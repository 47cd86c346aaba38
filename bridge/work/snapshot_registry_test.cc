#include "bridge/work/snapshot_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "bridge/work/identifiers.h"
#include "bridge/work/snapshot_expiry.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using testing::ScratchDir;

bool sameItem(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

TEST(SnapshotRegistry, APreparedAreaIsFoundOnlyOncePublished) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  std::shared_ptr<SnapshotArea> area = registry.prepare();
  EXPECT_TRUE(isSnapshotId(area->id()));
  // The paths lead through the area's descriptor to its directory.
  EXPECT_EQ(platform::lastPathComponent(area->snapshotPath()), "snapshot");
  EXPECT_EQ(area->assetsPath("b"), area->directory() + "/assets/b");
  EXPECT_TRUE(sameItem(area->directory(), scratch.at(area->id())));
  EXPECT_TRUE(sameItem(area->directory() + "/assets", scratch.at(area->id()) + "/assets"));
  EXPECT_EQ(registry.find(area->id()), nullptr);
  registry.publish(area);
  EXPECT_EQ(registry.find(area->id()), area);
}

TEST(SnapshotRegistry, AnAreaNeverPublishedLeavesNothing) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  std::string id = registry.prepare()->id();
  EXPECT_FALSE(platform::itemExists(scratch.at(id)));
  EXPECT_TRUE(testing::listDirectory(scratch.path()).empty());
}

TEST(SnapshotRegistry, ATakenAreaGoesWithItsLastHolder) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  std::shared_ptr<SnapshotArea> area = registry.prepare();
  registry.publish(area);
  const std::string id = area->id();
  std::shared_ptr<SnapshotArea> reader = registry.find(id);
  area.reset();
  std::shared_ptr<SnapshotArea> taken = registry.take(id);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(registry.find(id), nullptr);
  EXPECT_EQ(registry.take(id), nullptr);
  taken.reset();
  EXPECT_TRUE(platform::itemExists(scratch.at(id))) << "a reader still holds it";
  reader.reset();
  EXPECT_FALSE(platform::itemExists(scratch.at(id)));
}

TEST(SnapshotRegistry, UnknownIdentifiersAreNotFound) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  EXPECT_EQ(registry.find(newSnapshotId()), nullptr);
  EXPECT_EQ(registry.take(newSnapshotId()), nullptr);
}

TEST(SnapshotRegistry, KeepsAtMostFourSnapshots) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  std::vector<std::string> ids;
  for (size_t i = 0; i < SnapshotRegistry::kMaximumSnapshots; ++i) {
    std::shared_ptr<SnapshotArea> area = registry.prepare();
    registry.publish(area);
    ids.push_back(area->id());
  }
  try {
    registry.prepare();
    ADD_FAILURE() << "a fifth snapshot was prepared";
  } catch (const BridgeError& refused) {
    EXPECT_EQ(refused.status(), 429);
    EXPECT_EQ(refused.code(), codes::tooManySnapshots);
  }
  EXPECT_EQ(testing::listDirectory(scratch.path()).size(), SnapshotRegistry::kMaximumSnapshots);
  registry.take(ids[1]);
  EXPECT_NE(registry.prepare(), nullptr);
}

// Snapshots past their time count for nothing: a new one need not wait for
// the expiry timer to clear them.
TEST(SnapshotRegistry, ExpiredSnapshotsMakeRoomForANewOneAtOnce) {
  ScratchDir scratch;
  SnapshotRegistry::Clock::time_point now{};
  SnapshotRegistry registry(scratch.path(), [&] { return now; });
  std::vector<std::string> old;
  for (size_t i = 0; i < SnapshotRegistry::kMaximumSnapshots; ++i) {
    std::shared_ptr<SnapshotArea> area = registry.prepare();
    registry.publish(area);
    old.push_back(area->id());
  }
  now += SnapshotRegistry::kUnusedFor - std::chrono::seconds(1);
  EXPECT_THROW(registry.prepare(), BridgeError);
  now += std::chrono::seconds(1);
  std::shared_ptr<SnapshotArea> fresh = registry.prepare();
  registry.publish(fresh);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{fresh->id()});
  for (const std::string& id : old) EXPECT_EQ(registry.find(id), nullptr);
}

// Half an hour after its last use, not after it was made: a snapshot the web
// app keeps reading from stays.
TEST(SnapshotRegistry, ASnapshotGoesHalfAnHourAfterItsLastUse) {
  using std::chrono::minutes, std::chrono::seconds;
  ScratchDir scratch;
  SnapshotRegistry::Clock::time_point now{};
  SnapshotRegistry registry(scratch.path(), [&] { return now; });
  std::shared_ptr<SnapshotArea> used = registry.prepare();
  std::shared_ptr<SnapshotArea> unused = registry.prepare();
  registry.publish(used);
  registry.publish(unused);
  const std::string usedId = used->id(), unusedId = unused->id();
  unused.reset();
  used.reset();
  // What is on disk after a look for unused snapshots `at` past the start.
  auto keptAt = [&](SnapshotRegistry::Clock::duration at) {
    now = SnapshotRegistry::Clock::time_point(at);
    registry.removeUnused();
    std::vector<std::string> kept = testing::listDirectory(scratch.path());
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  std::vector<std::string> both = {usedId, unusedId};
  std::sort(both.begin(), both.end());

  now = SnapshotRegistry::Clock::time_point(minutes(20));
  ASSERT_NE(registry.find(usedId), nullptr);
  EXPECT_EQ(keptAt(minutes(30) - seconds(1)), both);
  EXPECT_EQ(keptAt(minutes(30)), std::vector<std::string>{usedId});
  EXPECT_EQ(keptAt(minutes(40)), std::vector<std::string>{usedId});
  EXPECT_EQ(keptAt(minutes(50) - seconds(1)), std::vector<std::string>{usedId});
  EXPECT_EQ(registry.find(unusedId), nullptr);

  // Held by a request that is still reading it: gone from the registry, and
  // from disk once the request ends.
  std::shared_ptr<SnapshotArea> reading = registry.find(usedId);
  EXPECT_EQ(keptAt(minutes(80)), std::vector<std::string>{usedId});
  EXPECT_EQ(registry.find(usedId), nullptr);
  reading.reset();
  EXPECT_TRUE(testing::listDirectory(scratch.path()).empty());
}

// A timer on a clock of the test's own that the expiry thread drives: every
// wait moves the clock on by the period asked for, and notes when the
// snapshots' directory was first seen empty. Past `horizon` it waits for
// stop(), so the test can look at what happened.
class SimulatedTimer final : public ExpiryTimer {
 public:
  struct Record {
    std::mutex mutex;
    std::condition_variable parked;
    SnapshotRegistry::Clock::duration now{};
    std::optional<SnapshotRegistry::Clock::duration> emptyAt;
    bool waitingForStop = false;
    bool stopping = false;
  };

  SimulatedTimer(Record& record, std::string directory, SnapshotRegistry::Clock::duration horizon)
      : record_(record), directory_(std::move(directory)), horizon_(horizon) {}

  bool wait(std::chrono::milliseconds period) override {
    const bool empty = testing::listDirectory(directory_).empty();
    std::unique_lock lock(record_.mutex);
    if (empty && !record_.emptyAt) record_.emptyAt = record_.now;
    if (record_.now + period > horizon_) {
      record_.waitingForStop = true;
      record_.parked.notify_all();
      record_.parked.wait(lock, [this] { return record_.stopping; });
    }
    if (record_.stopping) return false;
    record_.now += period;
    return true;
  }

  void stop() override {
    std::lock_guard lock(record_.mutex);
    record_.stopping = true;
    record_.parked.notify_all();
  }

 private:
  Record& record_;
  std::string directory_;
  SnapshotRegistry::Clock::duration horizon_;
};

// Also while no request comes, and within a minute of its time: the look runs
// every minute, whenever the snapshot was last used.
TEST(SnapshotExpiry, AnUnusedSnapshotGoesOnItsOwnWithinAMinute) {
  using std::chrono::minutes;
  ScratchDir scratch;
  SimulatedTimer::Record record;
  SnapshotRegistry registry(scratch.path(), [&] {
    std::lock_guard lock(record.mutex);
    return SnapshotRegistry::Clock::time_point(record.now);
  });
  registry.publish(registry.prepare());
  record.now = minutes(10);
  {
    SnapshotExpiry expiry(registry, std::make_unique<SimulatedTimer>(record, scratch.path(), minutes(120)));
    std::unique_lock lock(record.mutex);
    ASSERT_TRUE(record.parked.wait_for(lock, std::chrono::seconds(60), [&] { return record.waitingForStop; }));
  }
  ASSERT_TRUE(record.emptyAt.has_value()) << "still there two hours later";
  EXPECT_GE(*record.emptyAt, minutes(30));
  EXPECT_LE(*record.emptyAt, minutes(31));
}

// The system's timer, and the thread ending with the object even in the
// middle of its minute.
TEST(SnapshotExpiry, TheSteadyTimerWaitsItsPeriodAndStopsAtOnce) {
  using Steady = std::chrono::steady_clock;
  SteadyExpiryTimer timer;
  Steady::time_point start = Steady::now();
  EXPECT_TRUE(timer.wait(std::chrono::milliseconds(20)));
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(20));

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.stop();
  });
  start = Steady::now();
  EXPECT_FALSE(timer.wait(std::chrono::minutes(2)));
  EXPECT_LT(Steady::now() - start, std::chrono::minutes(1)) << "waited out its period";
  stopper.join();
  EXPECT_FALSE(timer.wait(std::chrono::minutes(2)));

  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  start = Steady::now();
  {
    SnapshotExpiry expiry(registry);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its wait
  }
  EXPECT_LT(Steady::now() - start, std::chrono::seconds(SnapshotExpiry::kPeriod) / 2) << "waited out its period";
}

}  // namespace
}  // namespace orvalise::bridge
