#pragma once

// What the read-safety tests share: snapshots of a live database in every
// state a running Freeform leaves it in.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing::read_safety {

inline constexpr const char* kCheckpointed = "aaaaaaaa-0000-0000-0000-000000000001";
inline constexpr const char* kInWal = "bbbbbbbb-0000-0000-0000-000000000002";
inline constexpr const char* kAlsoInWal = "cccccccc-0000-0000-0000-000000000003";
inline constexpr const char* kRequired = "Orvalise archive helper failed: A verified Orvalise native snapshot is required.\n";
inline constexpr const char* kUnsupported =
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

inline const std::vector<StateCase>& stateCases() {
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
inline void snapshotOfAnEmptyDatabase(State state, const std::string& live, const std::string& snapshot) {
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
inline void snapshotInState(State state, const std::string& live, const std::string& snapshot) {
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
        {binary(tool), "verify", snapshot()},
    };
  }

 private:
  ScratchDir scratch_;
};

// Runs `check(c, scene)` for every state c, on a scene of that state made
// for it alone, under the state's name.
template <typename Check>
void inEveryState(Check check) {
  for (const StateCase& c : stateCases()) {
    SCOPED_TRACE(c.name);
    StateScene scene(c.state);
    check(c, scene);
  }
}

inline constexpr const char* kFixtureTool = "orvalise-archive-helper-fixture";
inline constexpr const char* kReleasedTool = "orvalise-archive-helper";

// Runs `check(tool, command)` for each read command of both tools, each
// command with outputs of its own, under the command's name.
template <typename Check>
void forEachRead(const StateScene& scene, Check check) {
  int outputs = 0;
  for (const std::string tool : {kFixtureTool, kReleasedTool}) {
    for (const std::vector<std::string>& command : scene.readCommands(tool, std::to_string(outputs++))) {
      SCOPED_TRACE(tool + " " + command[1]);
      check(tool, command);
    }
  }
}

inline std::vector<std::string> catalogIds(const std::string& out) {
  std::vector<std::string> ids;
  const nlohmann::json report = nlohmann::json::parse(out);
  for (const auto& board : report["boards"]) ids.push_back(board["id"]);
  return ids;
}

inline std::string entriesOf(const std::string& directory) { return ::testing::PrintToString(listDirectory(directory)); }

// What the fixture tool must answer in the state: the boards it holds, or
// for an empty database the refusal of any database without Freeform's
// schema, never a disk error.
inline void expectFixtureToolRead(const StateCase& c, const std::string& command, const RunResult& result) {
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

// What either tool must answer: the released one refuses the fixture schema,
// touching nothing.
inline void expectRead(const StateCase& c, const std::string& tool, const std::string& command,
                       const RunResult& result) {
  if (tool == kReleasedTool) {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, kUnsupported);
    return;
  }
  expectFixtureToolRead(c, command, result);
}

}  // namespace orvalise::testing::read_safety
