// snapshot while something else is happening to the files: a writer that keeps
// committing to the live database, and the tool itself killed mid-copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "archive/core/errors.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

// Runs the real helper's snapshot command while its source is disturbed: by another process that
// keeps committing, or by a SIGKILL sent partway through. Both tests judge the outcome from the
// disk. A destination that exists must hold a manifest whose digests match its files, and a run
// that published none may leave only what its test allows. The first test also has integrityOf
// open scratch copies through SQLite; it returns SQLite's verdict or error text, so a mismatch
// with "ok" prints the cause.
std::string integrityOf(const std::string& database) {
  sqlite3* db = nullptr;
  std::string verdict = "cannot open";
  // Without SQLITE_OPEN_CREATE a missing file is an error; otherwise SQLite would make an empty
  // database there, and that would pass the check.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      // The text belongs to the statement, so it is copied into the string before sqlite3_finalize
      // frees it.
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else {
      verdict = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return verdict;
}

TEST(SnapshotConcurrencyTest, WriterCommittingMeanwhileGivesVerifiedCopyOrSourceChanged) {
  ScratchDir scratch;
  std::string database = scratch.at("boards.db");
  Child writer({binary("orvalise-test-wal-writer"), database, "120", "40"});
  // Wait until the writer has made its WAL database.
  for (int i = 0; i < 500 && !platform::itemExists(database + "-wal"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(platform::itemExists(database));

  const std::string changed = "Orvalise archive helper failed: Freeform changed while the snapshot was being copied. "
                              "No live files were modified.\n" +
                              std::string(archive::hints::kFreeformWasWriting);
  int succeeded = 0, detected = 0;
  const int runs = 200;
  for (int run = 0; run < runs; ++run) {
    std::string destination = scratch.at("snap" + std::to_string(run));
    RunResult result = orvalise::testing::run({binary("orvalise-archive-helper"), "snapshot", database, destination});
    if (result.exitStatus == 1) {
      ASSERT_EQ(result.err, changed) << "run " << run;
      ASSERT_FALSE(platform::itemExists(destination));
      ++detected;
      continue;
    }
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ++succeeded;
    auto manifest = nlohmann::json::parse(readFile(destination + "/snapshot.json"));
    for (const auto& file : manifest["files"]) {
      std::string copy = destination + "/" + file["snapshotName"].get<std::string>();
      ASSERT_EQ(platform::sha256OfFile(copy), file["sha256"].get<std::string>()) << copy;
    }
    // Open a scratch copy: SQLite may write to what it opens, the snapshot
    // must stay as its manifest says.
    if (run % 10 == 0) {
      std::string check = scratch.at("check");
      platform::createDirectory(check);
      for (const auto& file : manifest["files"]) {
        std::string name = file["snapshotName"];
        platform::copyFileExclusive(destination + "/" + name, check + "/" + name);
      }
      EXPECT_EQ(integrityOf(check + "/boards.db"), "ok") << "run " << run;
      platform::removeTree(check);
    }
    platform::removeTree(destination);
  }
  for (const std::string& name : listDirectory(scratch.path())) {
    EXPECT_EQ(name.find(".orvalise-snapshot-"), std::string::npos);
  }
  std::printf("[ snapshot under a writer ] %d of %d runs succeeded, %d detected the change\n", succeeded, runs,
              detected);
  RecordProperty("succeeded", succeeded);
  RecordProperty("detected", detected);

  // How many runs find a quiet moment depends on the machine's load; with the
  // writer paused mid-stream, a snapshot must succeed.
  writer.signal(SIGSTOP);
  RunResult paused = orvalise::testing::run({binary("orvalise-archive-helper"), "snapshot", database, scratch.at("paused")});
  writer.signal(SIGCONT);
  EXPECT_EQ(paused.exitStatus, 0) << paused.err;
  writer.signal(SIGKILL);
}

// Killed at any moment, the tool never leaves an incomplete destination: at
// most its hidden staging directory remains.
TEST(SnapshotConcurrencyTest, KilledAtRandomNeverLeavesAnIncompleteDestination) {
  ScratchDir scratch;
  std::string database = scratch.at("boards.db");
  {
    std::string block(1 << 20, '\0');
    // Fixed seed, so the content is the same each time the test runs.
    std::mt19937_64 random(7);
    FILE* out = std::fopen(database.c_str(), "wb");
    for (int i = 0; i < 96; ++i) {
      for (auto& c : block) c = static_cast<char>(random());
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
    // With the 96 blocks of 1 MiB above, each snapshot has 104 MiB to copy, which gives the kill
    // time to land mid-copy.
    writeFile(database + "-wal", std::string(8 << 20, 'w'));
  }
  std::mt19937 random(42);
  int completed = 0;
  for (int round = 0; round < 12; ++round) {
    std::string destination = scratch.at("snap");
    Child tool({binary("orvalise-archive-helper"), "snapshot", database, destination});
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    tool.signal(SIGKILL);
    // The process must be gone before the directory is examined, or it could still be changing
    // what is listed.
    ASSERT_TRUE(tool.wait(std::chrono::seconds(30)));
    if (platform::itemExists(destination)) {
      ++completed;
      auto manifest = nlohmann::json::parse(readFile(destination + "/snapshot.json"));
      // The database and its -wal; no -shm was made.
      ASSERT_EQ(manifest["files"].size(), 2u);
      for (const auto& file : manifest["files"]) {
        ASSERT_EQ(platform::sha256OfFile(destination + "/" + file["snapshotName"].get<std::string>()),
                  file["sha256"].get<std::string>());
      }
      // Every round uses the same destination name, and the helper refuses one that already
      // exists.
      platform::removeTree(destination);
    }
    for (const std::string& name : listDirectory(scratch.path())) {
      if (name == "boards.db" || name == "boards.db-wal") continue;
      // Besides the two live files, only names that start with the staging prefix may remain. They
      // are removed so that each round is judged on its own leftovers.
      ASSERT_EQ(name.rfind(".orvalise-snapshot-", 0), 0u) << name;
      platform::removeTree(scratch.at(name));
    }
  }
  std::printf("[ killed snapshots ] %d of 12 had completed before the kill\n", completed);
}

}  // namespace
}  // namespace orvalise::testing
