#include "bridge/work/work_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/work/snapshot_registry.h"
#include "platform/failure.h"
#include "platform/files/files.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using testing::permissionsOf;
using testing::ScratchDir;

TEST(WorkDirectory, IsPrivateAndMadeWithItsParents) {
  ScratchDir scratch;
  const std::string cache = scratch.at("a/b");
  {
    WorkDirectory work(cache);
    EXPECT_EQ(work.path(), cache + "/orvalise");
    EXPECT_EQ(work.snapshotsPath(), cache + "/orvalise/snapshots");
    EXPECT_EQ(permissionsOf(scratch.at("a")), 0700u);
    EXPECT_EQ(permissionsOf(cache), 0700u);
    EXPECT_EQ(permissionsOf(work.path()), 0700u);
    EXPECT_TRUE(platform::itemExists(work.snapshotsPath()));
    testing::writeFile(work.snapshotsPath() + "/left", "x");
  }
  EXPECT_FALSE(platform::itemExists(cache + "/orvalise/snapshots"));
}

TEST(WorkDirectory, TakesOverAWiderDirectoryAndRemovesWhatARunLeft) {
  ScratchDir scratch;
  const std::string root = scratch.at("orvalise");
  platform::createDirectory(root);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  platform::createDirectory(root + "/snapshots");
  platform::createDirectory(root + "/snapshots/0f8fad5b-d9cb-469f-a165-70867728950e");
  testing::writeFile(root + "/snapshots/0f8fad5b-d9cb-469f-a165-70867728950e/boards.db", "old");
  testing::writeFile(root + "/kept", "not ours");
  WorkDirectory work(scratch.path());
  EXPECT_EQ(permissionsOf(root), 0700u);
  EXPECT_TRUE(testing::listDirectory(work.snapshotsPath()).empty());
  EXPECT_EQ(testing::readFile(root + "/kept"), "not ours");
}

TEST(WorkDirectory, IsHeldByOneBridgeAtATime) {
  ScratchDir scratch;
  WorkDirectory first(scratch.path());
  // Would be gone if the second holder reached the removal of old snapshots before being refused.
  testing::writeFile(first.snapshotsPath() + "/busy", "x");
  try {
    WorkDirectory second(scratch.path());
    FAIL() << "a second holder was let in";
  } catch (const PlatformError& failure) {
    EXPECT_EQ(failure.description(), "Could not use directory \"" + first.path() + "\": another process is using it");
  }
  EXPECT_TRUE(platform::itemExists(first.snapshotsPath() + "/busy"));
}

TEST(WorkDirectory, RefusesALinkInItsPlace) {
  ScratchDir scratch;
  platform::createDirectory(scratch.at("elsewhere"));
  ASSERT_EQ(::symlink(scratch.at("elsewhere").c_str(), scratch.at("orvalise").c_str()), 0);
  EXPECT_THROW(WorkDirectory work(scratch.path()), PlatformError);
  // Nothing may be created through the link, so its target must still be empty.
  EXPECT_TRUE(testing::listDirectory(scratch.at("elsewhere")).empty());
}

// Another user who may write a folder above the work directory moves it
// away after start-up and puts one of its own in its place: the snapshots
// made then still go where only the bridge's user reaches, at 0700 and 0600
// whatever the umask, and nothing appears in the stand-in.
TEST(WorkDirectory, AFolderSwappedAboveAfterStartUpChangesNothing) {
  ScratchDir scratch;
  const std::string cache = scratch.at("shared/cache");
  WorkDirectory work(cache);
  SnapshotRegistry registry(work.openSnapshots());
  ASSERT_EQ(::rename(scratch.at("shared").c_str(), scratch.at("moved").c_str()), 0);
  platform::createDirectory(scratch.at("shared"));
  platform::createDirectory(cache);
  platform::createDirectory(cache + "/orvalise");
  platform::createDirectory(cache + "/orvalise/snapshots");
  const mode_t before = ::umask(0);
  std::shared_ptr<SnapshotArea> area = registry.prepare();
  ::umask(before);
  const std::string held = scratch.at("moved/cache/orvalise/snapshots/") + area->id();
  EXPECT_EQ(permissionsOf(held), 0700u);
  EXPECT_EQ(permissionsOf(held + "/assets"), 0700u);
  EXPECT_TRUE(testing::listDirectory(cache + "/orvalise/snapshots").empty());
  area->removeNow();
  EXPECT_FALSE(platform::itemExists(held));
}

}  // namespace
}  // namespace orvalise::bridge
