// The catalog command of the real tool on snapshots made by the real snapshot
// command. The fixture build accepts the fixture schema; the released build
// refuses it like any schema but Freeform's own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/store/verified_schema.h"
#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

// Builds small board databases, snapshots them, runs the catalog command as a separate process and
// checks its exit status, standard output and standard error. Each test first fills a
// FixtureDatabase in an inner scope, so the object is gone before takeSnapshot copies the file,
// and then passes the snapshot directory to catalogOf. Successful runs are parsed as JSON and
// compared with a report built by hand. Failing runs must leave standard output empty and print
// one exact line on standard error.
RunResult catalogOf(const std::string& snapshot, const std::string& tool = "orvalise-archive-helper-fixture") {
  return run({binary(tool), "catalog", snapshot});
}

// ordered_json keeps the keys in the order they were parsed, so this returns the order the tool
// printed. Plain nlohmann::json would sort them and hide a wrong order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The first eight digits differ between the boards because an untitled board is reported by them,
// as in "Untitled ffffffff". kA also sorts before kB, which decides their order when their times
// are equal.
constexpr const char* kA = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-0000-0000-000000000002";
constexpr const char* kC = "cccccccc-0000-0000-0000-000000000003";
constexpr const char* kD = "dddddddd-0000-0000-0000-000000000004";
constexpr const char* kE = "eeeeeeee-0000-0000-0000-000000000005";
constexpr const char* kF = "ffffffff-0000-0000-0000-000000000006";

TEST(CatalogTest, ListsLiveBoardsNewestFirstWithTitlesAndCounts) {
  ScratchDir scratch;
  std::string live = scratch.at("boards.db");
  {
    FixtureDatabase db(live);
    // Same time: identifier order. Inserted the other way round, so the
    // activity index alone would return kB first.
    db.addBoard(kA, boardData("Équipe / roadmap"), 200.0);
    db.addBoard(kB, boardData("  Weekly plan "), 200.0);
    db.addBoard(kC, std::nullopt, std::nullopt);             // no time: last
    // kD and kE carry the latest times, 900 and 800, so if either were not filtered out it would
    // head the list instead of kF at 300.
    db.addBoard(kD, boardData("gone"), 900.0, /*tombstoned=*/1);
    db.addBoard(kE, boardData("draft"), 800.0, 0, /*discardable=*/1);
    db.checkpoint();
    db.keepInWal();  // the newest board and the counts sit only in the -wal
    // The tab inside the title makes it unacceptable, so this board is expected under its fallback
    // name with titleStatus "unverified".
    db.addBoard(kF, boardData("bad\ttitle"), 300.0);
    db.addItem(kA, "10000000-0000-0000-0000-000000000001");
    db.addItem(kA, "10000000-0000-0000-0000-000000000002");
    // Tombstoned, so kA's objectCount is 2 although three items are inserted.
    db.addItem(kA, "10000000-0000-0000-0000-000000000003", /*tombstoned=*/1);
    db.addItem(kB, "20000000-0000-0000-0000-000000000001");
    db.addReference(kA, "10000000-0000-0000-0000-000000000001", "image", "a0000000-0000-0000-0000-000000000001");
    db.addReference(kA, "10000000-0000-0000-0000-000000000002", "image", "a0000000-0000-0000-0000-000000000002");
    // Of kA's four references two count. This one names the tombstoned item, and the next names an
    // item that belongs to kB, so neither adds to kA's total nor to kB's, which stays 0.
    db.addReference(kA, "10000000-0000-0000-0000-000000000003", "image", "a0000000-0000-0000-0000-000000000003");
    db.addReference(kA, "20000000-0000-0000-0000-000000000001", "image", "a0000000-0000-0000-0000-000000000004");
    // Matches kF alone. Its time, cast to an integer, must still sort ahead of 200 and be reported
    // as 300.
    db.exec("UPDATE boards SET last_activity_time=CAST(last_activity_time AS INTEGER) WHERE last_activity_time=300");
  }
  std::string snapshot = scratch.at("snap");
  takeSnapshot(live, snapshot);

  RunResult result = catalogOf(snapshot);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Guards the substr below, where size() - 2 would wrap round on shorter output.
  ASSERT_GE(result.out.size(), 2u);
  EXPECT_EQ(result.out.substr(result.out.size() - 2), "}\n");

  auto report = nlohmann::ordered_json::parse(result.out);
  EXPECT_EQ(keysOf(report), (std::vector<std::string>{"boards", "databaseUserVersion", "format", "schemaFingerprint",
                                                       "schemaStatus", "version", "warnings"}));
  // Keys are inserted alphabetically because comparing ordered_json objects takes key order into
  // account. A board without a time has no modifiedAt key at all, rather than a null one.
  auto board = [](const char* id, const char* name, const char* status, std::optional<double> modified, int objects,
                  int references) {
    nlohmann::ordered_json b;
    b["assetReferenceCount"] = references;
    b["displayName"] = name;
    b["id"] = id;
    if (modified) b["modifiedAt"] = *modified;
    b["objectCount"] = objects;
    b["titleStatus"] = status;
    return b;
  };
  nlohmann::ordered_json expected;
  expected["boards"] = {
      board(kF, "Untitled ffffffff", "unverified", 300.0, 0, 0),
      board(kA, "Équipe / roadmap", "verified", 200.0, 2, 2),
      board(kB, "Weekly plan", "verified", 200.0, 1, 0),
      board(kC, "Untitled cccccccc", "unverified", std::nullopt, 0, 0),
  };
  expected["databaseUserVersion"] = 16;
  expected["format"] = "orvalise.freeform-catalog";
  expected["schemaFingerprint"] = std::string(archive::verifiedSchemaFingerprint);
  expected["schemaStatus"] = "verified";
  expected["version"] = 1;
  // Both kF and kC are unverified, yet the report holds a single warning for them.
  expected["warnings"] = {"One or more board titles could not be decoded safely; select boards by native UUID."};
  EXPECT_EQ(report, expected);
  for (const auto& b : report["boards"]) {
    std::vector<std::string> keys = keysOf(b);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
  EXPECT_NE(result.out.find("\"Équipe / roadmap\""), std::string::npos);  // slash unescaped, UTF-8 as is
  EXPECT_EQ(snapshotDrift(snapshot), "");

  // The released tool refuses the fixture schema like any other.
  RunResult released = catalogOf(snapshot, "orvalise-archive-helper");
  EXPECT_EQ(released.exitStatus, 1);
  EXPECT_EQ(released.out, "");
  EXPECT_EQ(released.err,
            "Orvalise archive helper failed: Unsupported Freeform database version. No files were modified.\n");
}

TEST(CatalogTest, EmptySnapshotHasNoBoardsAndNoWarnings) {
  ScratchDir scratch;
  { FixtureDatabase db(scratch.at("boards.db")); }
  takeSnapshot(scratch.at("boards.db"), scratch.at("snap"));
  RunResult result = catalogOf(scratch.at("snap"));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  auto report = nlohmann::json::parse(result.out);
  // Both lists must be present as empty arrays; a missing key would read as null here and fail the
  // comparison.
  EXPECT_EQ(report["boards"], nlohmann::json::array());
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
}

TEST(CatalogTest, FailuresPrintOneLineAndNothingOnStandardOutput) {
  ScratchDir scratch;
  const std::string prefix = "Orvalise archive helper failed: ";
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // returns the snapshot directory
    std::string message;
  } cases[] = {
      {"no snapshot.json",
       [&] {
         platform::createDirectory(scratch.at("a"));
         writeFile(scratch.at("a/boards.db"), "");
         return scratch.at("a");
       },
       "A verified Orvalise native snapshot is required."},
      {"no boards.db",
       [&] {
         platform::createDirectory(scratch.at("b"));
         writeFile(scratch.at("b/snapshot.json"), "{}");
         return scratch.at("b");
       },
       "A verified Orvalise native snapshot is required."},
      {"not a database",
       [&] {
         platform::createDirectory(scratch.at("c"));
         writeFile(scratch.at("c/boards.db"), "SQLite format 2\n" + std::string(2000, '?'));
         writeMatchingManifest(scratch.at("c"));
         return scratch.at("c");
       },
       "Copied Freeform database could not be read: file is not a database"},
      {"wrong user version",
       [&] {
         { FixtureDatabase(scratch.at("d.db")).exec("PRAGMA user_version=15"); }
         takeSnapshot(scratch.at("d.db"), scratch.at("d"));
         return scratch.at("d");
       },
       "Unsupported Freeform database version. No files were modified."},
      {"one CREATE text changed",
       [&] {
         {
           FixtureDatabase db(scratch.at("e.db"));
           db.exec("PRAGMA writable_schema=ON");
           db.exec("UPDATE sqlite_schema SET sql=replace(sql,'z_order REAL','z_order  REAL') WHERE name='board_items'");
         }
         takeSnapshot(scratch.at("e.db"), scratch.at("e"));
         return scratch.at("e");
       },
       "Unsupported Freeform database version. No files were modified."},
      {"a 15-byte board identifier",
       [&] {
         {
           FixtureDatabase db(scratch.at("f.db"));
           db.addBoard(kA, boardData("fine"), 2.0);
           db.insert("INSERT INTO boards(board_identifier,last_activity_time) VALUES (?,1.0)",
                     {FixtureDatabase::Value::Blob(std::string(15, '\x07'))});
         }
         takeSnapshot(scratch.at("f.db"), scratch.at("f"));
         return scratch.at("f");
       },
       "Copied Freeform database could not be read: board identifier is not a 16-byte UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string snapshot = c.arrange();
    RunResult result = catalogOf(snapshot);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, prefix + c.message + "\n");
  }
}

}  // namespace
}  // namespace orvalise::testing
