// The read commands of the real tool on snapshots in every state a running
// Freeform leaves its database in: whatever they read, the snapshot's files
// stay exactly as copied and nothing is added (checked against the manifest,
// and in a system-call trace), also on a read-only mount and for a user who
// may not write there; every row
// committed in a valid copied -wal stays visible; an empty database is
// refused as not Freeform's, whatever lies beside it; and what `snapshot`
// never makes (links, FIFOs, devices, directories) is refused before it is
// opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

constexpr const char* kCheckpointed = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kInWal = "bbbbbbbb-0000-0000-0000-000000000002";
constexpr const char* kAlsoInWal = "cccccccc-0000-0000-0000-000000000003";
constexpr const char* kRequired = "Orvalise archive helper failed: A verified Orvalise native snapshot is required.\n";
constexpr const char* kUnsupported =
    "Orvalise archive helper failed: Unsupported Freeform database version. No files were modified.\n";

enum class State {
  databaseAlone,
  emptyWal,
  walWithShm,
  walWithoutShm,
  damagedWal,
  emptyDatabaseBesideAWal,
  emptyDatabaseBesideAJournal
};

struct StateCase {
  const char* name;
  State state;
  // Board identifiers a reader must see, newest first; none when the
  // database must be refused as not Freeform's.
  std::vector<std::string> visible;
  std::vector<std::string> files;    // what the snapshot holds besides snapshot.json
};

const std::vector<StateCase>& stateCases() {
  static const std::vector<StateCase> cases = {
      {"boards.db alone, in WAL mode", State::databaseAlone, {kInWal, kCheckpointed}, {"boards.db"}},
      {"0-byte -wal after a TRUNCATE checkpoint", State::emptyWal, {kInWal, kCheckpointed},
       {"boards.db", "boards.db-shm", "boards.db-wal"}},
      {"-wal with frames and -shm", State::walWithShm, {kAlsoInWal, kInWal, kCheckpointed},
       {"boards.db", "boards.db-shm", "boards.db-wal"}},
      {"-wal with frames, no -shm", State::walWithoutShm, {kAlsoInWal, kInWal, kCheckpointed},
       {"boards.db", "boards.db-wal"}},
      // As Freeform's own SQLite would, the reader ignores a -wal whose header
      // does not check out; what matters is that it is left in place.
      {"-wal with a damaged header", State::damagedWal, {kCheckpointed}, {"boards.db", "boards.db-shm", "boards.db-wal"}},
      // SQLite takes a -wal or a -journal beside an empty database for a
      // leftover and deletes it. A -wal is read, so only the read-only VFS
      // stops that; without one the copy is opened immutable, and the
      // -journal is never looked at.
      {"0-byte boards.db beside a -wal with frames", State::emptyDatabaseBesideAWal, {},
       {"boards.db", "boards.db-wal"}},
      {"0-byte boards.db beside a 0-byte -journal", State::emptyDatabaseBesideAJournal, {},
       {"boards.db", "boards.db-journal"}},
  };
  return cases;
}

// Not states Freeform's own SQLite leaves, but ones a snapshot can hold: a
// database emptied while its -wal stayed (`snapshot` copies both as they
// are), and one with a -journal beside it.
void snapshotOfAnEmptyDatabase(State state, const std::string& live, const std::string& snapshot) {
  const std::string database = live + "/boards.db";
  if (state == State::emptyDatabaseBesideAWal) {
    {
      FixtureDatabase db(database);
      db.addBoard(kCheckpointed, boardData("Emptied"), 1.0);
      db.checkpoint();
      db.keepInWal();
      db.addBoard(kInWal, boardData("In the -wal"), 2.0);
    }
    ASSERT_GT(platform::itemInfo(database + "-wal")->size, 0u);
    ASSERT_EQ(::unlink((database + "-shm").c_str()), 0);
  }
  writeFile(database, "");
  takeSnapshot(database, snapshot);
  if (state == State::emptyDatabaseBesideAJournal) {
    // `snapshot` copies no -journal: this one is put beside the copy by hand
    // and entered in the manifest, so that the drift check watches it too.
    writeFile(snapshot + "/boards.db-journal", "");
    nlohmann::json manifest = nlohmann::json::parse(readFile(snapshot + "/snapshot.json"));
    manifest["files"].push_back({{"role", "journal"},
                                 {"snapshotName", "boards.db-journal"},
                                 {"bytes", 0},
                                 {"sha256", platform::sha256Hex("")}});
    writeFile(snapshot + "/snapshot.json", manifest.dump(2));
  }
}

// Makes the live database of the state in `live` (a directory) and snapshots
// it to `snapshot` with the real command.
void snapshotInState(State state, const std::string& live, const std::string& snapshot) {
  const std::string database = live + "/boards.db";
  if (state == State::emptyDatabaseBesideAWal || state == State::emptyDatabaseBesideAJournal) {
    snapshotOfAnEmptyDatabase(state, live, snapshot);
    return;
  }
  {
    FixtureDatabase db(database);
    db.addBoard(kCheckpointed, boardData("Checkpointed"), 1.0);
    if (state == State::databaseAlone || state == State::emptyWal) {
      db.addBoard(kInWal, boardData("Second"), 2.0);
    } else {
      db.checkpoint();
      db.keepInWal();
      db.addBoard(kInWal, boardData("Second"), 2.0);
      db.addBoard(kAlsoInWal, boardData("Third"), 3.0);
    }
    if (state == State::emptyWal) {
      db.checkpoint();
      ASSERT_EQ(platform::itemInfo(database + "-wal")->size, 0u);
      // Taken while the app is still connected, as a user would.
      takeSnapshot(database, snapshot);
      return;
    }
  }
  // Closing the last connection checkpointed and removed the -wal, unless
  // the rows were kept in it.
  ASSERT_EQ(platform::itemExists(database + "-wal"), state != State::databaseAlone);
  if (state == State::walWithoutShm) {
    ASSERT_EQ(::unlink((database + "-shm").c_str()), 0);
  }
  if (state == State::damagedWal) {
    // One bit of the first salt: the header checksum no longer matches.
    std::string wal = readFile(database + "-wal");
    ASSERT_GT(wal.size(), 32u);
    wal[16] = static_cast<char>(wal[16] ^ 0x01);
    writeFile(database + "-wal", wal);
  }
  takeSnapshot(database, snapshot);
}

// A scratch directory with the live database and its snapshot in one state.
class StateScene {
 public:
  explicit StateScene(State state) {
    platform::createDirectory(at("live"));
    platform::createDirectory(at("Assets"));
    platform::createDirectory(at("out"));
    snapshotInState(state, at("live"), snapshot());
    // Readable and searchable by everyone, writable by everyone only where
    // outputs go: the snapshot stays root's own.
    ::chmod(scratch_.path().c_str(), 0755);
    ::chmod(at("out").c_str(), 0777);
  }
  std::string at(std::string_view name) const { return scratch_.at(name); }
  std::string snapshot() const { return at("snap"); }

  // The three read commands with their outputs under "out".
  std::vector<std::vector<std::string>> readCommands(const std::string& tool, const std::string& tag) const {
    return {
        {binary(tool), "catalog", snapshot()},
        {binary(tool), "extract", snapshot(), kCheckpointed, at("out/" + tag + ".json")},
        {binary(tool), "assets", snapshot(), kCheckpointed, at("Assets"), at("out/" + tag + "-assets")},
    };
  }

 private:
  ScratchDir scratch_;
};

std::vector<std::string> catalogIds(const std::string& out) {
  std::vector<std::string> ids;
  const nlohmann::json report = nlohmann::json::parse(out);
  for (const auto& board : report["boards"]) ids.push_back(board["id"]);
  return ids;
}

std::string entriesOf(const std::string& directory) { return ::testing::PrintToString(listDirectory(directory)); }

// What the fixture tool must answer in the state: the boards it holds, or
// for an empty database the refusal of any database without Freeform's
// schema, never a disk error.
void expectFixtureToolRead(const StateCase& c, const std::string& command, const RunResult& result) {
  if (c.visible.empty()) {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, kUnsupported);
    EXPECT_EQ(result.out, "");
    return;
  }
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  if (command == "catalog") {
    EXPECT_EQ(catalogIds(result.out), c.visible);
  }
}

TEST(ReadSafetyTest, EveryStateShowsItsCommittedRowsAndNoSnapshotFileIsEverWritten) {
  for (const StateCase& c : stateCases()) {
    SCOPED_TRACE(c.name);
    StateScene scene(c.state);
    std::vector<std::string> expectedEntries = c.files;
    expectedEntries.push_back("snapshot.json");
    ASSERT_EQ(entriesOf(scene.snapshot()), ::testing::PrintToString(expectedEntries));

    int outputs = 0;
    for (const std::string tool : {"orvalise-archive-helper-fixture", "orvalise-archive-helper"}) {
      for (const std::vector<std::string>& command : scene.readCommands(tool, std::to_string(outputs++))) {
        SCOPED_TRACE(tool + " " + command[1]);
        TracedRun traced = runTraced(command, scene.snapshot());
        EXPECT_TRUE(traced.sawDirectory) << "the trace shows no access to the snapshot";
        EXPECT_EQ(traced.changes, std::vector<std::string>{});
        EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
        if (tool == "orvalise-archive-helper") {
          // The released tool refuses the fixture schema, touching nothing.
          EXPECT_EQ(traced.result.exitStatus, 1);
          EXPECT_EQ(traced.result.err, kUnsupported);
          continue;
        }
        expectFixtureToolRead(c, command[1], traced.result);
      }
    }
    if (c.visible.empty()) {
      EXPECT_EQ(listDirectory(scene.at("out")), std::vector<std::string>{}) << "a refused read made an output";
    }

    // A board whose rows sit only in the -wal is as readable to extract.
    if (c.visible.size() == 3) {
      RunResult result = testing::run({binary("orvalise-archive-helper-fixture"), "extract", scene.snapshot(),
                                       kAlsoInWal, scene.at("out/wal-only.json")});
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      auto rows = nlohmann::json::parse(readFile(scene.at("out/wal-only.json")))["tables"][0]["rows"];
      EXPECT_EQ(rows.size(), 1u);
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
    }
  }
}

TEST(ReadSafetyTest, AUserWhoMayNotWriteTheSnapshotReadsItInEveryState) {
  for (const StateCase& c : stateCases()) {
    SCOPED_TRACE(c.name);
    StateScene scene(c.state);
    for (const std::vector<std::string>& command : scene.readCommands("orvalise-archive-helper-fixture", "nobody")) {
      SCOPED_TRACE(command[1]);
      RunResult result = testing::run(asUnprivilegedUser(command));
      expectFixtureToolRead(c, command[1], result);
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
    }
    RunResult released = testing::run(asUnprivilegedUser({binary("orvalise-archive-helper"), "catalog", scene.snapshot()}));
    EXPECT_EQ(released.err, kUnsupported);
  }
}

TEST(ReadSafetyTest, ASnapshotOnAReadOnlyMountIsReadInEveryState) {
  if (!readOnlyMountsPossible()) GTEST_SKIP() << "this machine does not allow a private read-only bind mount";
  for (const StateCase& c : stateCases()) {
    SCOPED_TRACE(c.name);
    StateScene scene(c.state);
    for (const std::vector<std::string>& command : scene.readCommands("orvalise-archive-helper-fixture", "mounted")) {
      SCOPED_TRACE(command[1]);
      RunResult result = testing::run(withReadOnly(scene.snapshot(), command));
      expectFixtureToolRead(c, command[1], result);
    }
    RunResult released =
        testing::run(withReadOnly(scene.snapshot(), {binary("orvalise-archive-helper"), "catalog", scene.snapshot()}));
    EXPECT_EQ(released.err, kUnsupported);
    EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
  }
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
       }},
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
