// The assets command of the real tool, on snapshots made by the real snapshot
// command and on real asset files, links and directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "archive/core/errors.h"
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

TEST(AssetsTest, PreservesEachContentOnceAndReportsEveryReferencedAsset) {
  Scene scene;
  const std::string o1 = uuid('1', 1), o2 = uuid('1', 2), o3 = uuid('1', 3);
  const std::string pngAsset = uuid('a', 1), jpgTwin = uuid('a', 2), upperExt = uuid('a', 3), longExt = uuid('a', 4),
                    noExt = uuid('a', 5), emptyExt = uuid('a', 6), absent = uuid('a', 7), dangling = uuid('a', 8),
                    unrecordedAbsent = uuid('a', 9), unrecordedPresent = uuid('a', 10), otherBoards = uuid('c', 1);
  scene.snapshotBoard([&](FixtureDatabase& db) {
    recordedReference(db, pngAsset, "png", o2, "image");
    db.addReference(kBoard, o1, "image", pngAsset);
    db.addReference(kBoard, o1, "thumbnail", pngAsset);
    db.addReference(kOtherBoard, o3, "other-board", pngAsset);
    recordedReference(db, jpgTwin, "jpg", o1, "preview");
    recordedReference(db, upperExt, "TIFF", o1, "scan");
    recordedReference(db, longExt, "abcdefghijk1", o1, "doc");
    recordedReference(db, noExt, std::nullopt, o1, "raw");
    recordedReference(db, emptyExt, "", o1, "blank");
    recordedReference(db, absent, "heic", o2, "photo");
    recordedReference(db, dangling, "png", o2, "sticker");
    // No `assets` rows for these two.
    db.addReference(kBoard, o3, "ghost", unrecordedAbsent);
    db.addReference(kBoard, o3, "phantom", unrecordedPresent);
    db.addReference(kOtherBoard, o3, "image", otherBoards);
    db.addAsset(otherBoards, "png");
  });
  scene.placeAsset(uppercased(pngAsset) + ".png", "twin content");
  scene.placeAsset(uppercased(jpgTwin) + ".jpg", "twin content");
  scene.placeAsset(uppercased(upperExt) + ".tiff", "scan");
  scene.placeAsset(uppercased(upperExt) + ".TIFF", "not this one");
  scene.placeAsset(uppercased(longExt) + ".abcdefghijk1", "long");
  scene.placeAsset(uppercased(noExt), "raw");
  scene.placeAsset(uppercased(unrecordedPresent), "ghost");
  scene.placeAsset(uppercased(otherBoards) + ".png", "elsewhere");
  ASSERT_EQ(::symlink("/nonexistent/target", (scene.assets() + "/" + uppercased(dangling) + ".png").c_str()), 0);
  const std::map<std::string, std::string> assetsBefore = treeOf(scene.assets());

  // Hyphens anywhere and upper case are accepted; the report keeps the text.
  RunResult result = scene.run("AAAAAAAA0000-0000-0000-000000000001");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Assets preserved: 6; missing: 4.\n");
  EXPECT_EQ(result.err, "");

  auto sha = [](const std::string& content) { return platform::sha256Hex(content); };
  const std::string twinCopy = sha("twin content") + ".png";
  Json expected;
  expected["assets"] = {
      entry(pngAsset, "png", {"image", "thumbnail"}, {o1, o2}, "preserved", "twin content", twinCopy),
      entry(jpgTwin, "jpg", {"preview"}, {o1}, "duplicate", "twin content", twinCopy),
      entry(upperExt, "tiff", {"scan"}, {o1}, "preserved", "scan", sha("scan") + ".tiff"),
      entry(longExt, "abcdefghijk1", {"doc"}, {o1}, "preserved", "long", sha("long") + ".abcdefghijk1"),
      entry(noExt, std::nullopt, {"raw"}, {o1}, "preserved", "raw", sha("raw") + ".bin"),
      entry(emptyExt, std::nullopt, {"blank"}, {o1}, "missing"),
      entry(absent, "heic", {"photo"}, {o2}, "missing"),
      entry(dangling, "png", {"sticker"}, {o2}, "missing"),
      entry(unrecordedAbsent, std::nullopt, {"ghost"}, {o3}, "missing"),
      entry(unrecordedPresent, std::nullopt, {"phantom"}, {o3}, "preserved", "ghost", sha("ghost") + ".bin"),
  };
  expected["boardId"] = "aaaaaaaa0000-0000-0000-000000000001";
  expected["format"] = "orvalise.preserved-assets";
  expected["version"] = 1;
  expected["warnings"] = {"4 referenced asset(s) were missing."};

  const std::string document = readFile(scene.destination() + "/assets.json");
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(document.back(), '}');
  Json report = Json::parse(document);
  EXPECT_EQ(report, expected);
  EXPECT_EQ(keysOf(report), keysOf(expected));
  for (size_t i = 0; i < report["assets"].size() && i < expected["assets"].size(); ++i) {
    EXPECT_EQ(keysOf(report["assets"][i]), keysOf(expected["assets"][i])) << i;
  }
  EXPECT_NE(document.find("\"files/" + twinCopy + "\""), std::string::npos);  // "/" unescaped

  std::map<std::string, std::string> copies = treeOf(scene.destination());
  copies.erase("assets.json");
  EXPECT_EQ(copies, (std::map<std::string, std::string>{
                        {"files", "/"},
                        {"files/" + twinCopy, "twin content"},
                        {"files/" + sha("scan") + ".tiff", "scan"},
                        {"files/" + sha("long") + ".abcdefghijk1", "long"},
                        {"files/" + sha("raw") + ".bin", "raw"},
                        {"files/" + sha("ghost") + ".bin", "ghost"},
                    }));
  EXPECT_EQ(treeOf(scene.assets()), assetsBefore);
  EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
  EXPECT_EQ(snapshotDrift(scene.snapshot()), "");

  // The destination now exists: a second run refuses it and changes nothing.
  const std::map<std::string, std::string> destinationBefore = treeOf(scene.destination());
  RunResult again = scene.run();
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, std::string(kPrefix) + "Asset destination already exists.\n" +
                           archive::hints::exists(scene.destination()));
  EXPECT_EQ(treeOf(scene.destination()), destinationBefore);
}

TEST(AssetsTest, BoardWithoutReferencesGivesEmptyFilesDirectoryAndRelativeOperandsWork) {
  Scene scene;
  scene.snapshotBoard([](FixtureDatabase& db) {
    // The snapshot does hold an asset with a file, but only for the other board, so an empty
    // result for kBoard comes from filtering and not from an empty database.
    db.addReference(kOtherBoard, uuid('1', 1), "image", uuid('a', 1));
    db.addAsset(uuid('a', 1), "png");
  });
  scene.placeAsset(uppercased(uuid('a', 1)) + ".png", "not ours");
  platform::createDirectory(scene.at("sub"));
  RunOptions inScratch;
  // The tool starts in "sub", so each relative operand has to climb out of it first. From there
  // "../sub/../out" is "out" in the scratch directory, the same place as scene.destination().
  inScratch.workingDirectory = scene.at("sub");
  RunResult result = run({binary("orvalise-archive-helper-fixture"), "assets", "../snap", kBoard, "./../Assets",
                          "../sub/../out"},
                         inScratch);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Assets preserved: 0; missing: 0.\n");
  // The files directory is created even when there is nothing to put into it.
  EXPECT_EQ(listDirectory(scene.destination()), (std::vector<std::string>{"assets.json", "files"}));
  EXPECT_EQ(listDirectory(scene.destination() + "/files"), std::vector<std::string>{});
  Json report = Json::parse(readFile(scene.destination() + "/assets.json"));
  // With nothing to list, both fields are still present as empty arrays, not null or left out.
  EXPECT_EQ(report["assets"], Json::array());
  EXPECT_EQ(report["boardId"], kBoard);
  EXPECT_EQ(report["warnings"], Json::array());
}

// The warning counts every missing asset, a single one too; none, no warning.
TEST(AssetsTest, WarnsOfEvenOneMissingAsset) {
  const std::string present = uuid('a', 1), absent = uuid('a', 2), object = uuid('1', 1);
  struct Case {
    bool withAbsent;
    const char* out;
    Json warnings;
  };
  const Case cases[] = {
      {true, "Assets preserved: 1; missing: 1.\n", {"1 referenced asset(s) were missing."}},
      {false, "Assets preserved: 1; missing: 0.\n", Json::array()},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.snapshotBoard([&](FixtureDatabase& db) {
      recordedReference(db, present, "png", object, "image");
      if (c.withAbsent) recordedReference(db, absent, "heic", object, "photo");
    });
    scene.placeAsset(uppercased(present) + ".png", "here");
    RunResult result = scene.run();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(Json::parse(readFile(scene.destination() + "/assets.json"))["warnings"], c.warnings) << c.out;
  }
}

// The command does not ask whether the board exists (the bridge's route
// does): a board the snapshot does not hold is one without assets.
TEST(AssetsTest, ABoardTheSnapshotDoesNotHoldHasNoAssets) {
  Scene scene;
  scene.snapshotBoard([](FixtureDatabase&) {});
  const std::string absent = uuid('c', 9);
  RunResult result = scene.run(absent);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Assets preserved: 0; missing: 0.\n");
  Json report = Json::parse(readFile(scene.destination() + "/assets.json"));
  EXPECT_EQ(report["assets"], Json::array());
  // The identifier comes from the argument, since the snapshot has no such board to take it from.
  EXPECT_EQ(report["boardId"], absent);
}

TEST(AssetsTest, FailuresLeaveNeitherStagingNorDestination) {
  const std::string good = uuid('a', 1), bad = uuid('b', 1), later = uuid('c', 1), object = uuid('1', 1);
  // Every scene has a good asset first, so a late failure has copies to clean up.
  auto withBad = [&](std::optional<std::string> extension) {
    return [=](FixtureDatabase& db) { recordedReference(db, bad, extension, object, "bad"); };
  };
  struct Case {
    const char* name;
    std::function<void(FixtureDatabase&)> fill;
    std::function<void(Scene&)> arrange;  // after the snapshot
    std::string message;                  // the whole text, or its start when it ends in "…"
    std::string boardId = kBoard;
    std::string destination = "out";
    std::string tool = "orvalise-archive-helper-fixture";
  };
  const std::string unsafeExtension = "Freeform asset extension is unsafe.";
  const std::string notRegular = "Snapshot sources must be regular files and cannot be symlinks.";
  const std::string unsafeAssets = "Freeform Assets directory is unavailable or unsafe.";
  Case cases[] = {
      {"destination is a file", {}, [](Scene& s) { writeFile(s.destination(), "mine"); },
       "Asset destination already exists."},
      {"destination is a dangling link", {},
       [](Scene& s) { ASSERT_EQ(::symlink("nowhere", s.destination().c_str()), 0); }, "Could not create directory …"},
      {"destination parent missing", {}, {}, "Could not create directory …", kBoard, "no/out"},
      {"destination inside the snapshot", {}, {}, "Asset destination cannot be inside the snapshot.", kBoard,
       "snap/out"},
      {"destination inside the snapshot through a link", {},
       [](Scene& s) { ASSERT_EQ(::symlink(s.snapshot().c_str(), s.at("via").c_str()), 0); },
       "Asset destination cannot be inside the snapshot.", kBoard, "via/out"},
      {"Assets is a link to a directory", {},
       [](Scene& s) {
         platform::moveItemNoReplace(s.assets(), s.at("real"));
         ASSERT_EQ(::symlink(s.at("real").c_str(), s.assets().c_str()), 0);
       },
       unsafeAssets},
      {"Assets is a file", {},
       [](Scene& s) {
         platform::removeTree(s.assets());
         writeFile(s.assets(), "");
       },
       unsafeAssets},
      {"Assets missing", {}, [](Scene& s) { platform::removeTree(s.assets()); }, "Could not read the attributes of …"},
      {"board identifier invalid", {}, {}, "Board UUID is invalid.", "aaaaaaaa-0000-0000-0000-00000000000g"},
      {"not a snapshot", {}, [](Scene& s) { ::unlink((s.snapshot() + "/snapshot.json").c_str()); },
       "A verified Orvalise native snapshot is required."},
      {"schema not accepted", {}, {}, "Unsupported Freeform database version. No files were modified.", kBoard, "out",
       "orvalise-archive-helper"},
      {"13-character extension", withBad("abcdefghijk12"), {}, unsafeExtension},
      {"compound extension", withBad("tar.gz"), {}, unsafeExtension},
      {"extension with a hyphen", withBad("we-bp"), {}, unsafeExtension},
      {"extension climbing out", withBad("/../x"), {}, unsafeExtension},
      {"non-ASCII extension", withBad("pñg"), {}, unsafeExtension},
      {"source is a link to a file", withBad("png"),
       [&](Scene& s) {
         s.placeAsset("target.png", "target");
         ASSERT_EQ(::symlink("target.png", (s.assets() + "/" + uppercased(bad) + ".png").c_str()), 0);
       },
       notRegular},
      {"source is a directory", withBad("png"),
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + uppercased(bad) + ".png"); }, notRegular},
      // Two faults: the first asset's decides, whatever is read ahead.
      {"unsafe extension before an unreadable source",
       [&](FixtureDatabase& db) {
         recordedReference(db, bad, "we-bp", object, "bad");
         recordedReference(db, later, "png", object, "later");
       },
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + uppercased(later) + ".png"); }, unsafeExtension},
      {"unreadable source before an unsafe extension",
       [&](FixtureDatabase& db) {
         recordedReference(db, bad, "png", object, "bad");
         recordedReference(db, later, "we-bp", object, "later");
       },
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + uppercased(bad) + ".png"); }, notRegular},
      {"asset identifier of 15 bytes",
       [&](FixtureDatabase& db) {
         db.insert("INSERT INTO asset_references(board_identifier,referrer_identifier,referrer_asset_name,asset_uuid) "
                   "VALUES (?,?,'bad',?)",
                   {FixtureDatabase::Value::Blob(uuidBytes(kBoard)), FixtureDatabase::Value::Blob(uuidBytes(object)),
                    FixtureDatabase::Value::Blob(std::string(15, '\x0b'))});
       },
       {}, "Copied Freeform database could not be read: board identifier is not a 16-byte UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.snapshotBoard([&](FixtureDatabase& db) {
      recordedReference(db, good, "png", object, "image");
      if (c.fill) c.fill(db);
    });
    scene.placeAsset(uppercased(good) + ".png", "good");
    if (c.arrange) c.arrange(scene);
    const std::string destination = scene.at(c.destination);
    std::optional<platform::ItemInfo> before = platform::itemInfo(destination);

    RunResult result = scene.run(c.boardId, destination, c.tool);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    if (c.message.ends_with("…")) {
      std::string start = kPrefix + c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    } else {
      // An existing destination is named on the line after.
      const std::string hint =
          c.message == archive::messages::kAssetDestinationExists ? archive::hints::exists(destination) : "";
      EXPECT_EQ(result.err, kPrefix + c.message + "\n" + hint);
    }
    EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
    std::optional<platform::ItemInfo> after = platform::itemInfo(destination);
    EXPECT_EQ(after.has_value(), before.has_value());
    if (before && before->kind == platform::ItemKind::regular) {
      EXPECT_EQ(readFile(destination), "mine");
    }
    if (platform::itemExists(scene.snapshot() + "/snapshot.json")) {
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
    }
  }
}

// The command takes five words including its name. The lists have four, six, and the right five
// with a capital A, which shows that command names are case-sensitive. Usage errors exit with 2,
// other failures with 1.
TEST(AssetsTest, AssetsWithTheWrongArgumentCountIsAUsageError) {
  for (const std::vector<std::string>& operands : std::vector<std::vector<std::string>>{
           {"assets", "s", kBoard, "a"}, {"assets", "s", kBoard, "a", "d", "e"}, {"Assets", "s", kBoard, "a", "d"}}) {
    std::vector<std::string> argv = {binary("orvalise-archive-helper")};
    argv.insert(argv.end(), operands.begin(), operands.end());
    RunResult result = run(argv);
    EXPECT_EQ(result.exitStatus, 2) << operands.size();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Usage:\n", 0), 0u);
  }
}

// A writer appends to an asset while the tool copies it, over and over: every
// run ends either in the mismatch failure or with a copy equal to the hash it
// reports, never anything in between.
TEST(AssetsTest, SourceGrowingDuringTheCopyIsDetectedOrCopiedFaithfully) {
  Scene scene;
  const std::string asset = uuid('a', 1);
  scene.snapshotBoard([&](FixtureDatabase& db) { recordedReference(db, asset, "mov", uuid('1', 1), "video"); });
  const std::string name = uppercased(asset) + ".mov";
  const std::string source = scene.assets() + "/" + name;
  // The file starts at 4 MiB, which gives the copy enough work for the writer's appends to fall
  // inside it.
  scene.placeAsset(name, std::string(4 << 20, 'v'));

  int detected = 0, copied = 0;
  // Runs the tool once and sorts the outcome into one of the two permitted results. It is called
  // only from the main thread, so the counters need no synchronization.
  auto runOnce = [&](int i) {
    SCOPED_TRACE(i);
    // Each run needs its own destination, because the tool refuses one that exists.
    std::string destination = scene.at("out" + std::to_string(i));
    RunResult result = scene.run(kBoard, destination);
    if (result.exitStatus == 1) {
      EXPECT_EQ(result.err,
                std::string(kPrefix) + "Snapshot verification failed for " + name + ". No live files were modified.\n");
      EXPECT_FALSE(platform::itemExists(destination));
      ++detected;
      return;
    }
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ++copied;
    Json report = Json::parse(readFile(destination + "/assets.json"));
    const Json& e = report["assets"][0];
    ASSERT_EQ(e["status"], "preserved");
    std::string copy = readFile(destination + "/" + e["file"].get<std::string>());
    // The copy is checked against the report's own size and hash, not against the source, which
    // may have grown again since the tool finished.
    EXPECT_EQ(copy.size(), e["bytes"].get<uint64_t>());
    EXPECT_EQ(platform::sha256Hex(copy), e["sha256"].get<std::string>());
  };

  // Written by the main thread and read by the writer, hence atomic.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    FILE* out = std::fopen(source.c_str(), "ab");
    const std::string chunk(16 << 10, 'w');
    // The bound keeps the file small even if stop comes late: 2000 chunks of 16 KiB add at most
    // 31.25 MiB.
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      // Without the flush the bytes could wait in this process's buffer, where the tool, a
      // separate process, would not see them.
      std::fflush(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fclose(out);
  });
  for (int i = 0; i < 6; ++i) runOnce(i);
  stop = true;
  // Joining guarantees that the last append is done and the file closed before the source is read
  // again below.
  writer.join();
  std::printf("[ assets under a writer ] %d runs detected the change, %d copied\n", detected, copied);
  // At least one run must have met the writer, or the test would have shown nothing about
  // detection. The check comes before the last run, which has no writer.
  EXPECT_GT(detected, 0);

  // Once the writer has stopped, the grown file is copied as it now is.
  runOnce(6);
  // The source is now stable, so hashing it here gives the very name that the copy must have.
  EXPECT_EQ(readFile(scene.at("out6/files/" + platform::sha256Hex(readFile(source)) + ".mov")), readFile(source));
  EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalise::testing
