// The read commands of the real tool on snapshots in every state a running
// Freeform leaves its database in: whatever they read, the snapshot's files
// stay exactly as copied and nothing is added (checked against the manifest;
// the faults only Linux's tools make are in the file beside this one); every
// row committed in a valid copied -wal stays visible; an empty database is
// refused as not Freeform's, whatever lies beside it; and what `snapshot`
// never makes (links, FIFOs, devices, directories) is refused before it is
// opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>  // makedev, which macOS has in <sys/types.h>
#endif

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/read_safety_scene.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace read_safety;

// Every state reads with its committed rows, and the snapshot stays as its
// manifest lists it (the system-call trace of the same runs is Linux's, in
// the file beside this one).
TEST(ReadSafetyTest, EveryStateShowsItsCommittedRowsAndLeavesTheSnapshotAsCopied) {
  inEveryState([](const StateCase& c, const StateScene& scene) {
    std::vector<std::string> expectedEntries = c.files;
    expectedEntries.push_back("snapshot.json");
    ASSERT_EQ(entriesOf(scene.snapshot()), ::testing::PrintToString(expectedEntries));

    forEachRead(scene, [&](const std::string& tool, const std::vector<std::string>& command) {
      RunResult result = testing::run(command);
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
      EXPECT_EQ(entriesOf(scene.snapshot()), ::testing::PrintToString(expectedEntries));
      expectRead(c, tool, command[1], result);
    });
    if (c.visible.empty()) {
      EXPECT_EQ(listDirectory(scene.at("out")), std::vector<std::string>{}) << "a refused read made an output";
    }

    // A board whose rows sit only in the -wal is as readable to extract.
    if (c.visible.size() == 3) {
      RunResult result = testing::run(
          {binary(kFixtureTool), "extract", scene.snapshot(), kAlsoInWal, scene.at("out/wal-only.json")});
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      auto rows = nlohmann::json::parse(readFile(scene.at("out/wal-only.json")))["tables"][0]["rows"];
      EXPECT_EQ(rows.size(), 1u);
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
    }
  });
}

// Only the snapshot's own entries must not be links: a path that reaches the
// snapshot through a linked directory (on a Mac, /tmp and /var are links)
// is read as usual.
TEST(ReadSafetyTest, ASnapshotReachedThroughALinkedDirectoryIsRead) {
  StateScene scene(State::walWithShm);
  ASSERT_EQ(::symlink(scene.at("").c_str(), scene.at("via").c_str()), 0);
  RunResult result = run({binary("orvalise-archive-helper-fixture"), "catalog", scene.at("via/snap")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(catalogIds(result.out), (std::vector<std::string>{kAlsoInWal, kInWal, kCheckpointed}));
  EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
}

// A snapshot directory doctored by hand: snapshot.json, and boards.db and its
// companions as the case makes them.
TEST(ReadSafetyTest, LinksFifosDevicesAndDirectoriesAreRefusedBeforeAnythingIsOpened) {
  struct Case {
    const char* name;
    std::function<void(const std::string& live, const std::string& snapshot)> arrange;
    bool needsRoot = false;  // only root makes a device (a Mac's CI runs as a user)
  } cases[] = {
      {"boards.db links to the live database",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::symlink((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
       }},
      {"boards.db-wal links to the live -wal",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::link((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
         ASSERT_EQ(::symlink((live + "/boards.db-wal").c_str(), (snap + "/boards.db-wal").c_str()), 0);
       }},
      {"boards.db-shm links to the live -shm",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::link((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
         ASSERT_EQ(::symlink((live + "/boards.db-shm").c_str(), (snap + "/boards.db-shm").c_str()), 0);
       }},
      {"boards.db is a FIFO",
       [](const std::string&, const std::string& snap) { ASSERT_EQ(::mkfifo((snap + "/boards.db").c_str(), 0644), 0); }},
      {"boards.db-wal is a FIFO",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::link((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
         ASSERT_EQ(::mkfifo((snap + "/boards.db-wal").c_str(), 0644), 0);
       }},
      {"boards.db-shm is a FIFO",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::link((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
         ASSERT_EQ(::mkfifo((snap + "/boards.db-shm").c_str(), 0644), 0);
       }},
      {"boards.db is a device",
       [](const std::string&, const std::string& snap) {
         ASSERT_EQ(::mknod((snap + "/boards.db").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);  // /dev/null
       },
       true},
      {"boards.db is a directory",
       [](const std::string&, const std::string& snap) { platform::createDirectory(snap + "/boards.db"); }},
      {"boards.db-wal is a directory",
       [](const std::string& live, const std::string& snap) {
         ASSERT_EQ(::link((live + "/boards.db").c_str(), (snap + "/boards.db").c_str()), 0);
         platform::createDirectory(snap + "/boards.db-wal");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("[ skipped ] %s: needs root\n", c.name);
      continue;
    }
    ScratchDir scratch;
    const std::string live = scratch.at("live"), snap = scratch.at("snap");
    platform::createDirectory(live);
    platform::createDirectory(snap);
    platform::createDirectory(scratch.at("Assets"));
    writeFile(snap + "/snapshot.json", "{}");
    // The app is connected, right after a TRUNCATE checkpoint: its -wal is
    // empty, the state in which a reader's checkpoint on close deletes it.
    FixtureDatabase app(live + "/boards.db");
    app.addBoard(kCheckpointed, boardData("Live"), 1.0);
    app.checkpoint();
    const platform::ItemInfo liveWal = *platform::itemInfo(live + "/boards.db-wal");
    ASSERT_EQ(liveWal.size, 0u);
    c.arrange(live, snap);
    const std::string snapBefore = entriesOf(snap);

    RunOptions bounded;
    bounded.timeout = std::chrono::seconds(20);  // a blocked open fails here instead of hanging
    const std::vector<std::vector<std::string>> commands = {
        {binary("orvalise-archive-helper-fixture"), "catalog", snap},
        {binary("orvalise-archive-helper-fixture"), "extract", snap, kCheckpointed, scratch.at("out.json")},
        {binary("orvalise-archive-helper-fixture"), "assets", snap, kCheckpointed, scratch.at("Assets"),
         scratch.at("out")},
        {binary("orvalise-archive-helper"), "catalog", snap},
    };
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + command[1]);
      RunResult result = run(command, bounded);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.err, kRequired);
      EXPECT_EQ(result.out, "");
    }
    std::optional<platform::ItemInfo> walAfter = platform::itemInfo(live + "/boards.db-wal");
    ASSERT_TRUE(walAfter.has_value()) << "the live -wal was deleted";
    EXPECT_EQ(walAfter->inode, liveWal.inode);
    EXPECT_EQ(walAfter->size, 0u);
    EXPECT_EQ(entriesOf(snap), snapBefore);
    EXPECT_EQ(listDirectory(scratch.path()), (std::vector<std::string>{"Assets", "live", "snap"}));
    // The app still reads and writes its database.
    app.addBoard(kInWal, boardData("Later"), 2.0);
  }
}

}  // namespace
}  // namespace orvalise::testing
