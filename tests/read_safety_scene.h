#pragma once

// What the read-safety tests share: snapshots of a live database in every
// state a running Freeform leaves it in.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.h"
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

enum class State { databaseAlone, emptyWal, walWithShm, walWithoutShm, damagedWal };

struct StateCase {
  const char* name;
  State state;
  std::vector<std::string> visible;  // board identifiers a reader must see, newest first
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
  };
  return cases;
}

// Makes the live database of the state in `live` (a directory) and snapshots
// it to `snapshot` with the real command.
inline void snapshotInState(State state, const std::string& live, const std::string& snapshot) {
  const std::string database = live + "/boards.db";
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

inline std::vector<std::string> catalogIds(const std::string& out) {
  std::vector<std::string> ids;
  const nlohmann::json report = nlohmann::json::parse(out);
  for (const auto& board : report["boards"]) ids.push_back(board["id"]);
  return ids;
}

inline std::string entriesOf(const std::string& directory) { return ::testing::PrintToString(listDirectory(directory)); }

}  // namespace orvalise::testing::read_safety
