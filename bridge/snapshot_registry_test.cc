/*
 * Checks the life of snapshot directories by comparing what the registry finds with what is on
 * disk, through publishing, taking, the limit on their number and expiry. The expiry tests pass in
 * a clock that they move by hand. In every test the scratch directory is declared first and so
 * destroyed last, after the areas inside it are gone.
 */
#include "bridge/snapshot_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/bridge_error.h"
#include "bridge/error_codes.h"
#include "bridge/identifiers.h"
#include "bridge/snapshot_expiry.h"
#include "platform/files.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using testing::ScratchDir;

TEST(SnapshotRegistry, APreparedAreaIsFoundOnlyOncePublished) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  std::shared_ptr<SnapshotArea> area = registry.prepare();
  EXPECT_TRUE(isSnapshotId(area->id()));
  EXPECT_EQ(area->snapshotPath(), scratch.at(area->id()) + "/snapshot");
  EXPECT_EQ(area->assetsPath("b"), scratch.at(area->id()) + "/assets/b");
  EXPECT_TRUE(platform::itemExists(scratch.at(area->id()) + "/assets"));
  EXPECT_EQ(registry.find(area->id()), nullptr);
  registry.publish(area);
  EXPECT_EQ(registry.find(area->id()), area);
}

TEST(SnapshotRegistry, AnAreaNeverPublishedLeavesNothing) {
  ScratchDir scratch;
  SnapshotRegistry registry(scratch.path());
  // The only holder is a temporary that dies at the end of this statement, after its id was
  // copied.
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
  // Leaves two holders, the registry and the reader; take() then moves the registry's share into
  // `taken`.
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
  // The refused call must not leave a directory behind.
  EXPECT_EQ(testing::listDirectory(scratch.path()).size(), SnapshotRegistry::kMaximumSnapshots);
  // The returned pointer is dropped at once and is the last one, so the directory goes and a place
  // is free for the next prepare().
  registry.take(ids[1]);
  EXPECT_NE(registry.prepare(), nullptr);
}

TEST(SnapshotRegistry, ASnapshotUnusedForHalfAnHourGoes) {
  ScratchDir scratch;
  SnapshotRegistry::Clock::time_point now{};
  SnapshotRegistry registry(scratch.path(), [&] { return now; });
  std::shared_ptr<SnapshotArea> used = registry.prepare();
  std::shared_ptr<SnapshotArea> unused = registry.prepare();
  registry.publish(used);
  registry.publish(unused);
  const std::string usedId = used->id(), unusedId = unused->id();
  // From here the registry alone holds both; a pointer kept in the test would keep its directory
  // on disk after the sweep.
  unused.reset();
  used.reset();

  now += std::chrono::minutes(20);
  EXPECT_NE(registry.find(usedId), nullptr);
  // Brings the clock to 29:59 after publishing, one second short of the limit.
  now += std::chrono::minutes(10) - std::chrono::seconds(1);
  registry.removeUnused();
  EXPECT_NE(registry.find(unusedId), nullptr) << "not yet half an hour";
  now += std::chrono::minutes(30);
  // Held by a request that is still reading it: gone from the registry, and
  // from disk once the request ends.
  std::shared_ptr<SnapshotArea> reading = registry.find(usedId);
  // Moves the clock from 59:59 to 89:59, exactly thirty minutes after the last find(), by which
  // time the sweep has to drop both.
  now += std::chrono::minutes(30);
  registry.removeUnused();
  EXPECT_EQ(registry.find(unusedId), nullptr);
  EXPECT_EQ(registry.find(usedId), nullptr);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{usedId});
  reading.reset();
  EXPECT_TRUE(testing::listDirectory(scratch.path()).empty());
}

// Also while no request comes.
TEST(SnapshotExpiry, RemovesUnusedSnapshotsOnItsOwn) {
  ScratchDir scratch;
  // Atomic because the expiry thread reads it through the clock while the test sets it.
  std::atomic<int64_t> minutes{0};
  SnapshotRegistry registry(scratch.path(), [&] {
    return SnapshotRegistry::Clock::time_point(std::chrono::minutes(minutes.load()));
  });
  registry.publish(registry.prepare());
  ASSERT_EQ(testing::listDirectory(scratch.path()).size(), 1u);
  // Declared after the registry, so its thread is joined before the registry goes.
  SnapshotExpiry expiry(registry, std::chrono::milliseconds(10));
  minutes = 31;
  // Real time, unlike the registry's clock: the sweep runs on another thread, so the test polls
  // and gives up after ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!testing::listDirectory(scratch.path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(testing::listDirectory(scratch.path()).empty());
}

}  // namespace
}  // namespace orvalise::bridge
