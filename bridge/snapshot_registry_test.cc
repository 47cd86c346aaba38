#include "bridge/snapshot_registry.h"

#include <gtest/gtest.h>

#include "bridge/identifiers.h"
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

}  // namespace
}  // namespace orvalise::bridge
