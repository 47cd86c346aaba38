// Snapshots damaged after they were made, as a copy, a sync tool or a failing
// disk leaves them, through every read command and through verify: each is
// refused with the file named, nothing is made, and the snapshot stays as the
// damage left it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/sha256.h"
#include "tests/assets_scene.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace assets;

const std::string kInWal = uuid('b', 2);
const std::string kAsset = uuid('a', 7);
constexpr const char* kTool = "orvalise-archive-helper-fixture";

std::string notAsMade(const std::string& name, const std::string& what) {
  return "Orvalise archive helper failed: Snapshot file " + name + " " + what +
         "; the snapshot no longer matches snapshot.json and cannot be read as it was made.\n";
}
const std::string kNoManifest =
    "Orvalise archive helper failed: Snapshot file snapshot.json is not a valid Orvalise snapshot manifest; the "
    "snapshot cannot be read.\n";

// A live database with a board whose rows sit only in its -wal (with an asset
// reference), and its snapshot: the state a running Freeform leaves.
class DamageScene {
 public:
  DamageScene() {
    scene_.snapshotBoard([](FixtureDatabase& db) {
      db.checkpoint();
      db.keepInWal();
      db.addBoard(kInWal, boardData("Weekly plan"), 5.0);
      recordedReference(db, kAsset, "png", uuid('1', 7), "image");
    });
    std::string name = kAsset;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    scene_.placeAsset(name + ".png", "picture");
  }

  // A copy of the snapshot, for one case to damage.
  std::string copy(const std::string& tag) const {
    const std::string copy = scene_.at("copy-" + tag);
    platform::createDirectory(copy);
    for (const std::string& name : listDirectory(scene_.snapshot())) {
      platform::copyFileExclusive(scene_.snapshot() + "/" + name, copy + "/" + name);
    }
    return copy;
  }

  std::vector<std::vector<std::string>> reads(const std::string& snapshot) const {
    return {{binary(kTool), "catalog", snapshot},
            {binary(kTool), "extract", snapshot, kInWal, scene_.at("out.json")},
            {binary(kTool), "assets", snapshot, kInWal, scene_.assets(), scene_.at("out-assets")}};
  }
  std::vector<std::string> verify(const std::string& snapshot) const { return {binary(kTool), "verify", snapshot}; }

  std::string scratch() const { return platform::deletingLastPathComponent(scene_.snapshot()); }
  uint64_t sizeOf(const std::string& name) const { return platform::itemInfo(scene_.snapshot() + "/" + name)->size; }

 private:
  Scene scene_;
};

// Every entry's content, to see that a refused read left the directory as it
// found it.
std::map<std::string, std::string> contentOf(const std::string& directory) {
  std::map<std::string, std::string> content;
  for (const std::string& name : listDirectory(directory)) {
    const std::string path = directory + "/" + name;
    const bool regular = platform::itemInfo(path)->kind == platform::ItemKind::regular;
    content[name] = regular ? platform::sha256OfFile(path) : "not a file";
  }
  return content;
}

void flipBit(const std::string& path, uint64_t offset) {
  std::string bytes = readFile(path);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x10);
  writeFile(path, bytes);
}

void truncateTo(const std::string& path, uint64_t size) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

void editManifest(const std::string& snapshot, const std::function<void(nlohmann::json&)>& edit) {
  nlohmann::json manifest = nlohmann::json::parse(readFile(snapshot + "/snapshot.json"));
  edit(manifest);
  writeFile(snapshot + "/snapshot.json", manifest.dump(2));
}

TEST(DamagedSnapshotTest, EveryReadAndVerifyRefuseADamagedSnapshotNamingTheFile) {
  DamageScene scene;
  const uint64_t wal = scene.sizeOf("boards.db-wal");
  const uint64_t database = scene.sizeOf("boards.db");
  ASSERT_GT(wal, 4096u);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::string message;  // from reads and verify alike
  };
  const Case cases[] = {
      {"-wal removed", [](const std::string& s) { ::unlink((s + "/boards.db-wal").c_str()); },
       notAsMade("boards.db-wal", "is missing")},
      {"-wal truncated", [&](const std::string& s) { truncateTo(s + "/boards.db-wal", wal / 2); },
       notAsMade("boards.db-wal",
                 "has " + std::to_string(wal / 2) + " bytes, not the " + std::to_string(wal) + " listed")},
      // Past the -wal's header, in the last frame: SQLite alone would stop
      // there and read an older state without a word.
      {"one bit flipped in the -wal", [&](const std::string& s) { flipBit(s + "/boards.db-wal", wal - 100); },
       notAsMade("boards.db-wal", "does not have the SHA-256 listed for it")},
      {"one bit flipped in the -shm", [](const std::string& s) { flipBit(s + "/boards.db-shm", 200); },
       notAsMade("boards.db-shm", "does not have the SHA-256 listed for it")},
      {"a -wal where the manifest lists none",
       [](const std::string& s) {
         editManifest(s, [](nlohmann::json& m) {
           nlohmann::json kept = nlohmann::json::array();
           for (const auto& file : m["files"]) {
             if (file["snapshotName"] != "boards.db-wal") kept.push_back(file);
           }
           m["files"] = kept;
         });
       },
       notAsMade("boards.db-wal", "is not listed in snapshot.json")},
      {"a -journal put beside it", [](const std::string& s) { writeFile(s + "/boards.db-journal", ""); },
       notAsMade("boards.db-journal", "is not listed in snapshot.json")},
      {"the database truncated", [&](const std::string& s) { truncateTo(s + "/boards.db", database - 4096); },
       notAsMade("boards.db",
                 "has " + std::to_string(database - 4096) + " bytes, not the " + std::to_string(database) + " listed")},
      {"the -wal a directory",
       [](const std::string& s) {
         ::unlink((s + "/boards.db-wal").c_str());
         platform::createDirectory(s + "/boards.db-wal");
       },
       "Orvalise archive helper failed: A verified Orvalise native snapshot is required.\n"},
      {"an empty manifest", [](const std::string& s) { writeFile(s + "/snapshot.json", "{}"); }, kNoManifest},
      {"a manifest of another version",
       [](const std::string& s) { editManifest(s, [](nlohmann::json& m) { m["version"] = 2; }); }, kNoManifest},
      {"a manifest without the database",
       [](const std::string& s) { editManifest(s, [](nlohmann::json& m) { m["files"].erase(m["files"].begin()); }); },
       kNoManifest},
      {"a manifest that is not JSON", [](const std::string& s) { truncateTo(s + "/snapshot.json", 40); }, kNoManifest},
  };
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string snapshot = scene.copy(std::to_string(tag++));
    c.damage(snapshot);
    const std::map<std::string, std::string> damaged = contentOf(snapshot);
    const std::vector<std::string> around = listDirectory(scene.scratch());
    std::vector<std::vector<std::string>> commands = scene.reads(snapshot);
    commands.push_back(scene.verify(snapshot));
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[1]);
      RunResult result = run(command);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.message);
      EXPECT_EQ(listDirectory(scene.scratch()), around) << "a refused read made something";
      EXPECT_EQ(contentOf(snapshot), damaged);
    }
  }
}

// The database itself is checked by size before each read; its bytes by
// verify alone, which also runs SQLite's integrity check.
TEST(DamagedSnapshotTest, VerifyHashesTheDatabaseAndChecksItsIntegrity) {
  DamageScene scene;
  const std::string good = scene.copy("good");
  RunResult verified = run(scene.verify(good));
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_EQ(verified.out, "Snapshot verified: 3 files match snapshot.json and the database is intact.\n");
  EXPECT_EQ(verified.err, "");

  const std::string flipped = scene.copy("flipped");
  flipBit(flipped + "/boards.db", scene.sizeOf("boards.db") - 10);
  RunResult refused = run(scene.verify(flipped));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, notAsMade("boards.db", "does not have the SHA-256 listed for it"));

  // Damaged before it was listed: every hash matches, the pages do not.
  const std::string broken = scene.copy("broken");
  {
    std::string bytes = readFile(broken + "/boards.db");
    const size_t page = 4096;
    ASSERT_GE(bytes.size(), 3 * page);
    for (size_t i = 2 * page + 8; i < 2 * page + 64; ++i) bytes[i] = '\x7f';
    writeFile(broken + "/boards.db", bytes);
  }
  ::unlink((broken + "/boards.db-wal").c_str());
  ::unlink((broken + "/boards.db-shm").c_str());
  writeMatchingManifest(broken);
  RunResult damaged = run(scene.verify(broken));
  EXPECT_EQ(damaged.exitStatus, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_TRUE(damaged.err.starts_with("Orvalise archive helper failed: Snapshot database boards.db is damaged; "
                                      "SQLite's integrity check says: ") ||
              damaged.err.starts_with("Orvalise archive helper failed: Copied Freeform database could not be read: "))
      << damaged.err;
}

}  // namespace
}  // namespace orvalise::testing
