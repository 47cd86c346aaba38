// The real orvalise-archive-helper on real files: command dispatch, the
// snapshot command's results, and every failure row with what it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/core/errors.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

// Runs the real helper as a child process and checks its exit status, both output streams and the
// files it leaves. The snapshot tests build a scratch tree, run the command and then look at the
// tree again; the larger ones also compare listings and fingerprints taken just before the run, so
// those readings must come after all the arranging. Three outcomes are told apart: status 2 with
// the usage text for a malformed call, 1 with a single message for a refusal, and 0 for a finished
// snapshot.
const char* const kUsage =
    "Usage:\n"
    "  orvalise-archive-helper snapshot /path/to/boards.db /path/to/snapshot-directory\n"
    "  orvalise-archive-helper catalog /path/to/snapshot-directory\n"
    "  orvalise-archive-helper extract /path/to/snapshot-directory BOARD-UUID /path/to/native-records.json\n"
    "  orvalise-archive-helper assets /path/to/snapshot-directory BOARD-UUID /path/to/Freeform/Assets "
    "/path/to/new-assets-directory\n"
    "The helper never opens or writes the live database. Read commands accept only a verified copied schema.\n";

RunResult archive(std::vector<std::string> operands, const RunOptions& options = {}) {
  // The operands are taken by value, so inserting the program in front leaves the caller's list
  // alone. An empty list runs the tool with no arguments at all.
  operands.insert(operands.begin(), binary("orvalise-archive-helper"));
  return run(operands, options);
}

TEST(ArchiveCommandLineTest, UnrecognisedCallsPrintUsageAndExitTwo) {
  // Mostly operand counts one too few or one too many for a real command. "Snapshot" has the right
  // count, so it shows that command names are case-sensitive.
  std::vector<std::vector<std::string>> calls = {
      {},
      {"snapshot"},
      {"snapshot", "a"},
      {"snapshot", "a", "b", "c"},
      {"Snapshot", "a", "b"},
      {"catalog"},
      {"catalog", "a", "b"},
      {"extract", "a", "b"},
      {"assets", "a", "b", "c"},
      {"assets", "a", "b", "c", "d", "e"},
      {"help", "me"},
      {"", ""},
  };
  for (const auto& call : calls) {
    RunResult result = archive(call);
    SCOPED_TRACE(::testing::PrintToString(call));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, kUsage);
    EXPECT_EQ(result.out, "");
  }
}

// The hint names each path as it was typed, here relative to where the
// helper runs.
TEST(ArchiveCommandLineTest, AHintAfterTheFailureLineNamesThePathAsTyped) {
  ScratchDir scratch;
  platform::createDirectory(scratch.at("Data"));
  writeFile(scratch.at("Data/boards.db"), "database");
  RunOptions here;
  here.workingDirectory = scratch.path();
  const std::string prefix = "Orvalise archive helper failed: ";
  struct Case {
    std::vector<std::string> call;
    std::string expected;
  } cases[] = {
      {{"snapshot", "Data", "snap"},
       prefix + std::string(archive::messages::kSourceNotRegular) + "\n" + archive::hints::folderForDatabase("Data")},
      {{"snapshot", "./Data/../Nowhere/boards.db", "snap"},
       prefix + std::string(archive::messages::kDatabaseUnavailable) + "\n" +
           archive::hints::missing("./Data/../Nowhere/boards.db")},
      {{"snapshot", "Data/boards.db", "Data"},
       prefix + "Destination already exists. No files were modified.\n" + archive::hints::exists("Data")},
      {{"catalog", "snap"},
       prefix + std::string(archive::messages::kNotASnapshot) + "\n" + archive::hints::missing("snap")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.call));
    RunResult result = archive(c.call, here);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.expected);
  }
  EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"Data"});
}

struct LiveFiles {
  std::string database;
  std::vector<std::string> present;  // every live file that exists
};

// Content and modification time of every file, to prove nothing was touched.
std::map<std::string, std::pair<std::string, int64_t>> fingerprint(const std::vector<std::string>& paths) {
  std::map<std::string, std::pair<std::string, int64_t>> result;
  for (const std::string& path : paths) {
    auto info = platform::itemInfo(path);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005. A file rewritten
    // with the same bytes therefore still shows up by its time. The info is used unchecked, so
    // each path must exist.
    result[path] = {readFile(path), info->modifiedSeconds * 1'000'000'000 + info->modifiedNanoseconds};
  }
  return result;
}

// `before` must be listed ahead of the run. The first check does not stop the test, so the second
// still points out a leftover staging directory by its prefix.
void expectNothingNewBeside(const std::string& parent, const std::vector<std::string>& before) {
  EXPECT_EQ(listDirectory(parent), before);
  for (const std::string& name : listDirectory(parent)) EXPECT_EQ(name.rfind(".orvalise-snapshot-", 0), std::string::npos);
}

TEST(SnapshotTest, CopiesTheDatabaseAndTheCompanionsThatExist) {
  struct Case {
    const char* name;
    std::vector<std::string> companions;
  } cases[] = {
      {"boards.db", {}},
      {"boards.db", {"-wal"}},
      {"boards.db", {"-wal", "-shm"}},
      {"Freeform.sqlite", {"-shm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.companions.size()) + " companions");
    ScratchDir scratch;
    platform::createDirectory(scratch.at("live"));
    std::string database = scratch.at("live/") + c.name;
    // The database comes first and the companions follow in the case's order, so live[i] belongs
    // to companions[i - 1]. The manifest checks below rely on this. The "end" after 200,000 equal
    // bytes makes a copy cut short differ in content as well as in length.
    std::vector<std::pair<std::string, std::string>> live = {{database, std::string(200000, 'd') + "end"}};
    for (const std::string& suffix : c.companions) {
      // The -shm is empty, so a file of 0 bytes must be copied, hashed and listed like the others.
      live.push_back({database + suffix, suffix == "-shm" ? std::string() : "wal frames " + suffix});
    }
    for (const auto& [path, content] : live) writeFile(path, content);
    std::vector<std::string> livePaths;
    for (const auto& entry : live) livePaths.push_back(entry.first);
    auto untouched = fingerprint(livePaths);

    // Relative operands with a ".." resolve against the working directory.
    RunOptions inScratch;
    inScratch.workingDirectory = scratch.path();
    RunResult result = archive({"snapshot", std::string("live/../live/") + c.name, "./snap"}, inScratch);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The count includes the database: with -wal and -shm it reads "3 files".
    EXPECT_EQ(result.out, "Snapshot complete: " + std::to_string(live.size()) +
                              " files copied and verified. No live files were modified.\n");
    EXPECT_EQ(result.err, "");

    std::string manifestText = readFile(scratch.at("snap/snapshot.json"));
    ASSERT_FALSE(manifestText.empty());
    // The manifest ends at its closing brace, with no newline after it.
    EXPECT_EQ(manifestText.back(), '}');
    // ordered_json keeps the keys in the order the file has them. Plain json would sort them while
    // parsing, and the key checks below could no longer see a changed order.
    auto manifest = nlohmann::ordered_json::parse(manifestText);
    std::vector<std::string> topKeys;
    for (auto& item : manifest.items()) topKeys.push_back(item.key());
    EXPECT_EQ(topKeys, (std::vector<std::string>{"files", "format", "version"}));
    EXPECT_EQ(manifest["format"], "orvalise.native-snapshot");
    EXPECT_EQ(manifest["version"], 1);

    std::vector<std::string> expectedEntries = {"boards.db"};
    ASSERT_EQ(manifest["files"].size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      const auto& file = manifest["files"][i];
      std::vector<std::string> keys;
      for (auto& item : file.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "role", "sha256", "snapshotName", "sourceName"}));
      // For companions -wal and -shm, i = 2 gives the suffix "-shm", the role "shm" without its
      // hyphen, and the snapshot name "boards.db-shm".
      std::string suffix = i == 0 ? "" : c.companions[i - 1];
      std::string role = i == 0 ? "database" : suffix.substr(1);
      EXPECT_EQ(file["role"], role);
      EXPECT_EQ(file["sourceName"], std::string(c.name) + suffix);
      // The copy is called boards.db whatever the live file is called: Freeform.sqlite-shm becomes
      // boards.db-shm, and only sourceName keeps the original name.
      EXPECT_EQ(file["snapshotName"], "boards.db" + suffix);
      EXPECT_EQ(file["bytes"], live[i].second.size());
      EXPECT_EQ(file["sha256"], platform::sha256Hex(live[i].second));
      EXPECT_EQ(readFile(scratch.at("snap/boards.db" + suffix)), live[i].second);
      if (i > 0) expectedEntries.push_back("boards.db" + suffix);
    }
    expectedEntries.push_back("snapshot.json");
    // The entries were gathered in manifest order, where -wal precedes -shm; by name -shm comes
    // first.
    std::sort(expectedEntries.begin(), expectedEntries.end());
    EXPECT_EQ(listDirectory(scratch.at("snap")), expectedEntries);
    // The exact listing also shows that no staging directory outlived a successful run.
    EXPECT_EQ(listDirectory(scratch.path()), (std::vector<std::string>{"live", "snap"}));
    EXPECT_EQ(fingerprint(livePaths), untouched);
  }
}

TEST(SnapshotTest, EveryFailureLeavesNothingNewAndTheLiveFilesUntouched) {
  const std::string kExists = "exists", kMissing = "missing";
  const std::string notRegular = "Snapshot sources must be regular files and cannot be symlinks.";
  const std::string companion =
      "Destination cannot be a companion file of the Freeform database. No files were modified.";
  struct Case {
    const char* name;
    std::function<void(ScratchDir&)> arrange;
    std::string destination;  // relative to the scratch directory
    std::string message;      // empty: checked by `check`
    std::string hint = "";    // the line after it
  } cases[] = {
      {"destination is a file", [](ScratchDir& s) { writeFile(s.at("snap"), "x"); }, "snap",
       "Destination already exists. No files were modified.", kExists},
      {"destination is a directory", [](ScratchDir& s) { platform::createDirectory(s.at("snap")); }, "snap",
       "Destination already exists. No files were modified.", kExists},
      {"destination links to a file",
       [](ScratchDir& s) { ASSERT_EQ(symlink("live/boards.db", s.at("snap").c_str()), 0); }, "snap",
       "Destination already exists. No files were modified.", kExists},
      {"destination links to a directory",
       [](ScratchDir& s) { ASSERT_EQ(symlink("live", s.at("snap").c_str()), 0); }, "snap",
       "Destination already exists. No files were modified.", kExists},
      {"destination parent missing", [](ScratchDir&) {}, "missing/snap", ""},
      {"database missing", [](ScratchDir& s) { ::unlink(s.at("live/boards.db").c_str()); }, "snap",
       "Freeform database is unavailable. No files were modified.", kMissing},
      {"database is a symlink",
       [](ScratchDir& s) {
         ASSERT_EQ(rename(s.at("live/boards.db").c_str(), s.at("live/real.db").c_str()), 0);
         ASSERT_EQ(symlink("real.db", s.at("live/boards.db").c_str()), 0);
       },
       "snap", notRegular},
      {"shm is a directory", [](ScratchDir& s) { platform::createDirectory(s.at("live/boards.db-shm")); }, "snap",
       notRegular},
      {"wal is a FIFO", [](ScratchDir& s) { ASSERT_EQ(mkfifo(s.at("live/boards.db-wal").c_str(), 0600), 0); },
       "snap", notRegular},
      {"shm is a FIFO", [](ScratchDir& s) { ASSERT_EQ(mkfifo(s.at("live/boards.db-shm").c_str(), 0600), 0); },
       "snap", notRegular},
      // Published there, the snapshot would stand in for the live database's
      // own log, index or journal, and the app could not open its database.
      {"destination is the missing -wal", [](ScratchDir&) {}, "live/boards.db-wal", companion},
      {"destination is the missing -shm", [](ScratchDir&) {}, "live/boards.db-shm", companion},
      {"destination is the missing -journal", [](ScratchDir&) {}, "live/boards.db-journal", companion},
      {"destination is the -wal through a linked directory",
       [](ScratchDir& s) { ASSERT_EQ(symlink("live", s.at("elsewhere").c_str()), 0); }, "elsewhere/boards.db-wal",
       companion},
      {"destination is the -wal through a link to the live directory's parent",
       [](ScratchDir& s) { ASSERT_EQ(symlink(".", s.at("here").c_str()), 0); }, "here/live/boards.db-wal", companion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    platform::createDirectory(scratch.at("live"));
    writeFile(scratch.at("live/boards.db"), "database");
    c.arrange(scratch);
    std::vector<std::string> regular;
    for (const std::string& name : listDirectory(scratch.at("live"))) {
      auto info = platform::itemInfo(scratch.at("live/" + name));
      if (info->kind == platform::ItemKind::regular) regular.push_back(scratch.at("live/" + name));
    }
    auto untouched = fingerprint(regular);
    auto parentBefore = listDirectory(scratch.path());
    auto liveBefore = listDirectory(scratch.at("live"));
    auto destinationBefore = platform::itemInfo(scratch.at(c.destination));

    RunResult result = archive({"snapshot", scratch.at("live/boards.db"), scratch.at(c.destination)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    if (!c.message.empty()) {
      // The hint names the path as it was given, here absolute.
      std::string hint = c.hint == kExists    ? archive::hints::exists(scratch.at(c.destination))
                         : c.hint == kMissing ? archive::hints::missing(scratch.at("live/boards.db"))
                                              : "";
      EXPECT_EQ(result.err, "Orvalise archive helper failed: " + c.message + "\n" + hint);
    } else {
      EXPECT_EQ(result.err, "Orvalise archive helper failed: Could not create directory \"" + scratch.at(c.destination) +
                                "\": No such file or directory\n");
      EXPECT_FALSE(platform::itemExists(scratch.at("missing")));
    }
    expectNothingNewBeside(scratch.path(), parentBefore);
    EXPECT_EQ(listDirectory(scratch.at("live")), liveBefore);
    if (destinationBefore) {
      EXPECT_EQ(platform::itemInfo(scratch.at(c.destination))->inode, destinationBefore->inode);
    }
    EXPECT_EQ(fingerprint(regular), untouched);
  }
}

// The destination was checked before anything else, but something can appear
// there before the final move: a dangling link is invisible to the first check
// and must still never be replaced.
TEST(SnapshotTest, DanglingLinkAtTheDestinationIsNeverReplaced) {
  ScratchDir scratch;
  writeFile(scratch.at("boards.db"), "database");
  // "nowhere" is never created, so a check that follows the link finds nothing at the destination.
  ASSERT_EQ(symlink("nowhere", scratch.at("snap").c_str()), 0);
  RunResult result = archive({"snapshot", scratch.at("boards.db"), scratch.at("snap")});
  EXPECT_EQ(result.exitStatus, 1);
  // The refusal comes from the step that creates the destination, hence the system's "File exists"
  // and not the "Destination already exists" of the early check.
  EXPECT_EQ(result.err, "Orvalise archive helper failed: Could not create directory \"" + scratch.at("snap") +
                            "\": File exists\n");
  // The kind is that of the link itself, not of its target, so this fails if a directory took the
  // link's place.
  EXPECT_EQ(platform::itemInfo(scratch.at("snap"))->kind, platform::ItemKind::symlink);
  // Neither a staging directory nor the link's target "nowhere" may have appeared.
  EXPECT_EQ(listDirectory(scratch.path()), (std::vector<std::string>{"boards.db", "snap"}));
}

// A name that only sounds like a companion is an ordinary destination.
TEST(SnapshotTest, DestinationBesideTheDatabaseWithACompanionLikeNameIsAccepted) {
  ScratchDir scratch;
  writeFile(scratch.at("boards.db"), "database");
  // "boards.db-wal2" begins with the whole name of a companion, so a comparison by prefix would
  // wrongly refuse it; only the exact names are reserved.
  RunResult result = archive({"snapshot", scratch.at("boards.db"), scratch.at("boards.db-wal2")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(listDirectory(scratch.at("boards.db-wal2")), (std::vector<std::string>{"boards.db", "snapshot.json"}));
}

// Linux lets a file name be any bytes; snapshot.json must stay valid JSON, so
// such a name is refused before anything is copied.
TEST(SnapshotTest, DatabaseNameThatIsNotUtf8IsRefusedBeforeAnythingIsCopied) {
  ScratchDir scratch;
  // The byte 0xff occurs nowhere in valid UTF-8. The escape ends at the dot, which is not a
  // hexadecimal digit, so the name is "boards", that one byte and ".db".
  const std::string database = scratch.at("boards\xff.db");
  writeFile(database, "database");
  RunResult result = archive({"snapshot", database, scratch.at("snap")});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Orvalise archive helper failed: Freeform database name is not valid UTF-8. No files were modified.\n");
  // With only the database listed, there is neither a destination nor a staging directory, so the
  // refusal left no partial copy behind.
  EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"boards\xff.db"});
}

}  // namespace
}  // namespace orvalise::testing
