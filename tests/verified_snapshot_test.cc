// openVerifiedSnapshot over snapshots made by the real snapshot command, in
// a build that accepts the fixture schema.

#include "archive/store/verified_snapshot.h"

#include <gtest/gtest.h>

#include "archive/core/errors.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_schema.h"
#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using archive::CatalogError;

// A live database whose last rows sit only in its -wal, snapshotted.
std::string snapshotWithRowsOnlyInWal(ScratchDir& scratch, bool withShm) {
  std::string live = scratch.at("boards.db");
  {
    // The inner block ends the fixture's life before the -wal is measured, so the size check below
    // sees what is left on disk once the writer has gone.
    FixtureDatabase db(live);
    db.addBoard("00000000-0000-0000-0000-000000000001", std::nullopt, 1.0);
    // Splits the rows: the first board goes into the main file, the two added later stay in the
    // -wal. A reader that ignored the -wal would count 1 board, not 3.
    db.checkpoint();
    db.keepInWal();
    db.addBoard("00000000-0000-0000-0000-000000000002", std::nullopt, 2.0);
    db.addBoard("00000000-0000-0000-0000-000000000003", std::nullopt, 3.0);
  }
  EXPECT_GT(platform::itemInfo(live + "-wal")->size, 0u);
  // The -shm is only an index of the -wal, which SQLite can rebuild, so removing it loses no rows.
  // It has to go before the snapshot is taken for the snapshot to lack it too.
  if (!withShm) ::unlink((live + "-shm").c_str());
  std::string snapshot = scratch.at("snap");
  takeSnapshot(live, snapshot);
  return snapshot;
}

TEST(VerifiedSnapshotTest, SeesRowsOnlyInTheWalAndLeavesEverySnapshotFileAsItsManifestSays) {
  for (bool withShm : {true, false}) {
    SCOPED_TRACE(withShm ? "with -shm" : "without -shm");
    ScratchDir scratch;
    std::string snapshot = snapshotWithRowsOnlyInWal(scratch, withShm);
    EXPECT_EQ(platform::itemExists(snapshot + "/boards.db-shm"), withShm);
    // The body's return value comes back as the result of openVerifiedSnapshot, which is how the
    // count reaches the check after the call.
    int boards = archive::openVerifiedSnapshot(snapshot, [](sqlite3* db, int32_t version, const std::string& print) {
      EXPECT_EQ(version, 16);
      EXPECT_EQ(print, archive::verifiedSchemaFingerprint);
      // Writes are refused on every path.
      EXPECT_NE(sqlite3_exec(db, "DELETE FROM boards", nullptr, nullptr, nullptr), SQLITE_OK);
      EXPECT_NE(sqlite3_exec(db, "PRAGMA query_only=OFF; DELETE FROM boards", nullptr, nullptr, nullptr), SQLITE_OK);
      return archive::scalarInt(db, "SELECT count(*) FROM boards");
    });
    EXPECT_EQ(boards, 3);
    // Compared only after the snapshot has been opened and read, so a file changed by the reading
    // itself would show up here.
    EXPECT_EQ(snapshotDrift(snapshot), "");
  }
}

TEST(VerifiedSnapshotTest, BodyFailurePassesThroughUnchanged) {
  ScratchDir scratch;
  std::string snapshot = snapshotWithRowsOnlyInWal(scratch, true);
  // The lambda only throws, so its return type is spelled out; it would otherwise be deduced as
  // void.
  EXPECT_THROW(archive::openVerifiedSnapshot(snapshot, [](sqlite3*, int32_t, const std::string&) -> int {
                 throw std::out_of_range("body");
               }),
               std::out_of_range);
  EXPECT_EQ(snapshotDrift(snapshot), "");
}

TEST(VerifiedSnapshotTest, RefusesAnythingButAVerifiedSnapshot) {
  ScratchDir scratch;
  auto failure = [](const std::string& snapshot) {
    try {
      archive::openVerifiedSnapshot(snapshot, [](sqlite3*, int32_t, const std::string&) {
        ADD_FAILURE() << "body ran";
        return 0;
      });
    } catch (const CatalogError& error) {
      return error.description();
    }
    return std::string("no failure");
  };
  platform::createDirectory(scratch.at("only-db"));
  writeFile(scratch.at("only-db/boards.db"), "");
  platform::createDirectory(scratch.at("only-manifest"));
  writeFile(scratch.at("only-manifest/snapshot.json"), "");
  EXPECT_EQ(failure(scratch.at("only-db")), "A verified Orvalise native snapshot is required.");
  EXPECT_EQ(failure(scratch.at("only-manifest")), "A verified Orvalise native snapshot is required.");
  EXPECT_EQ(failure(scratch.at("missing")), "A verified Orvalise native snapshot is required.");

  platform::createDirectory(scratch.at("not-db"));
  writeFile(scratch.at("not-db/boards.db"), std::string(4096, 'x'));
  writeMatchingManifest(scratch.at("not-db"));
  EXPECT_EQ(failure(scratch.at("not-db")), "Copied Freeform database could not be read: file is not a database");
  // Anything but a regular file is refused before SQLite sees it.
  platform::createDirectory(scratch.at("dir-db"));
  writeFile(scratch.at("dir-db/snapshot.json"), "");
  platform::createDirectory(scratch.at("dir-db/boards.db"));
  EXPECT_EQ(failure(scratch.at("dir-db")), "A verified Orvalise native snapshot is required.");

  const std::string unsupported = "Unsupported Freeform database version. No files were modified.";
  for (const char* change : {"PRAGMA user_version=17", "CREATE INDEX extra ON assets(extension)"}) {
    std::string dir = scratch.at(std::string("changed-") + change[0]);
    platform::createDirectory(dir);
    { FixtureDatabase(dir + "/boards.db").exec(change); }
    writeMatchingManifest(dir);
    EXPECT_EQ(failure(dir), unsupported) << change;
  }
}

}  // namespace
}  // namespace orvalise::testing
