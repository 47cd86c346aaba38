// The assets command where only Linux's own tools can make the fault: an
// unprivileged user (setpriv, since the tests run as root) and a copy damaged
// as it is written (a preloaded library).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "platform/files/files.h"
#include "platform/files/path.h"
#include "tests/assets_scene.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"

namespace orvalise::testing {
namespace {

using namespace assets;

// Root reads everything, so these run as an unprivileged user: only "nothing
// is there" makes an asset missing; one that is there but cannot be reached
// ends the command with the system's reason, and nothing is created.
TEST(AssetsLinuxTest, AnAssetTheUserCannotReachIsAFailureNotMissing) {
  const std::string reachable = uuid('a', 1), target = uuid('b', 1), object = uuid('1', 1);
  struct Case {
    const char* name;
    std::function<void(Scene&, const std::string& source)> arrange;
    std::string message;  // the start of the failure text; empty: reported missing
  } cases[] = {
      {"Assets is a directory the user may not search",
       [](Scene& s, const std::string& source) {
         s.placeAsset(platform::lastPathComponent(source), "content");
         ASSERT_EQ(::chmod(s.assets().c_str(), 0644), 0);
       },
       "Could not read the attributes of \""},
      {"the file may not be read",
       [](Scene& s, const std::string& source) {
         s.placeAsset(platform::lastPathComponent(source), "content");
         ASSERT_EQ(::chmod(source.c_str(), 0200), 0);
       },
       "Could not open for reading \""},
      {"a link into a directory the user may not search",
       [](Scene& s, const std::string& source) {
         platform::createDirectory(s.at("private"));
         writeFile(s.at("private/asset.png"), "content");
         ASSERT_EQ(::chmod(s.at("private").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(s.at("private/asset.png").c_str(), source.c_str()), 0);
       },
       "Could not read the attributes of \""},
      {"a dangling link", [](Scene&, const std::string& source) {
         ASSERT_EQ(::symlink("nowhere.png", source.c_str()), 0);
       }, ""},
      {"no file at all", [](Scene&, const std::string&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.snapshotBoard([&](FixtureDatabase& db) {
      recordedReference(db, reachable, "png", object, "image");
      recordedReference(db, target, "png", object, "preview");
    });
    scene.placeAsset(uppercased(reachable) + ".png", "fine");
    const std::string source = scene.assets() + "/" + uppercased(target) + ".png";
    c.arrange(scene, source);
    platform::createDirectory(scene.at("drop"));
    ASSERT_EQ(::chmod(scene.at("").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(scene.at("drop").c_str(), 0777), 0);

    RunResult result = testing::run(asUnprivilegedUser(scene.command(kBoard, scene.at("drop/out"))));
    if (c.message.empty()) {
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.out, "Assets preserved: 1; missing: 1.\n");
      continue;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(kPrefix + c.message, 0), 0u) << result.err;
    EXPECT_TRUE(result.err.ends_with("\": Permission denied\n")) << result.err;
    EXPECT_EQ(listDirectory(scene.at("drop")), std::vector<std::string>{});
    EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
  }
}

// One copy comes out different from its source (a test tool damages it as it
// is written): the command names the source and leaves nothing behind.
TEST(AssetsLinuxTest, ACopyThatDiffersFromItsSourceFailsVerificationAndLeavesNothing) {
  Scene scene;
  const std::string first = uuid('a', 1), damaged = uuid('a', 2);
  scene.snapshotBoard([&](FixtureDatabase& db) {
    recordedReference(db, first, "jpg", uuid('1', 1), "image");
    recordedReference(db, damaged, "png", uuid('1', 1), "preview");
  });
  scene.placeAsset(uppercased(first) + ".jpg", "first");
  scene.placeAsset(uppercased(damaged) + ".png", "second");
  const std::map<std::string, std::string> assetsBefore = treeOf(scene.assets());

  RunResult result = testing::run(scene.command(), damagingCopy(".png"));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(kPrefix) + "Snapshot verification failed for " + uppercased(damaged) +
                            ".png. No live files were modified.\n");
  EXPECT_FALSE(platform::itemExists(scene.destination()));
  EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
  EXPECT_EQ(treeOf(scene.assets()), assetsBefore);
}

// Freeform changes a live asset while it is copied, after the copy has read
// it (a test tool changes it just after the copy is closed): the copy equals
// what was first seen, so only the source's second signature shows the
// change, whichever of its fields that change touches.
TEST(AssetsLinuxTest, ALiveAssetChangedJustAfterItsCopyFailsVerificationAndLeavesNothing) {
  const std::string first = uuid('a', 1), changed = uuid('a', 2);
  for (const char* how : {"append", "rewrite", "touch", "replace"}) {
    SCOPED_TRACE(how);
    Scene scene;
    scene.snapshotBoard([&](FixtureDatabase& db) {
      recordedReference(db, first, "jpg", uuid('1', 1), "image");
      recordedReference(db, changed, "png", uuid('1', 1), "preview");
    });
    scene.placeAsset(uppercased(first) + ".jpg", "first");
    scene.placeAsset(uppercased(changed) + ".png", "second");
    const std::string live = scene.assets() + "/" + uppercased(changed) + ".png";
    auto stateOfLive = [&] {
      platform::ItemInfo info = platform::itemInfo(live).value();
      return std::tuple(info.size, info.modifiedSeconds, info.modifiedNanoseconds, info.inode, readFile(live));
    };
    const auto before = stateOfLive();

    RunResult result = testing::run(scene.command(), changingAfterCopy(".png", live, how));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(kPrefix) + "Snapshot verification failed for " + uppercased(changed) +
                              ".png. No live files were modified.\n");
    EXPECT_FALSE(platform::itemExists(scene.destination()));
    EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
    EXPECT_NE(stateOfLive(), before) << "the test tool changed nothing";
  }
}

}  // namespace
}  // namespace orvalise::testing
