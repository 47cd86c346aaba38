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

#include "platform/files.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kBoard = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kOtherBoard = "bbbbbbbb-0000-0000-0000-000000000002";
constexpr const char* kPrefix = "Orvalise archive helper failed: ";

std::string uuid(char first, int last) {
  char text[37];
  std::snprintf(text, sizeof text, "%c0000000-0000-0000-0000-%012d", first, last);
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Everything under a directory, as relative path → content ("->target" for a
// link, "/" for a directory), to prove what a run left or did not touch.
std::map<std::string, std::string> treeOf(const std::string& root, const std::string& prefix = "") {
  std::map<std::string, std::string> tree;
  for (const std::string& name : listDirectory(root)) {
    std::string path = root + "/" + name;
    std::optional<platform::ItemInfo> info = platform::itemInfo(path);
    if (info->kind == platform::ItemKind::directory) {
      tree[prefix + name] = "/";
      tree.merge(treeOf(path, prefix + name + "/"));
    } else if (info->kind == platform::ItemKind::symlink) {
      char target[4096];
      ssize_t length = ::readlink(path.c_str(), target, sizeof target);
      tree[prefix + name] = "->" + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else {
      tree[prefix + name] = readFile(path);
    }
  }
  return tree;
}

// One live board database, its snapshot and an Assets directory, all in one
// scratch directory; the destination goes there too.
class Scene {
 public:
  Scene() { platform::createDirectory(assets()); }

  std::string at(std::string_view name) const { return scratch_.at(name); }
  std::string snapshot() const { return at("snap"); }
  std::string assets() const { return at("Assets"); }
  std::string destination() const { return at("out"); }

  // Fills the live database (which already holds kBoard) and snapshots it.
  void snapshotBoard(const std::function<void(FixtureDatabase&)>& fill) {
    {
      FixtureDatabase db(at("boards.db"));
      db.addBoard(kBoard, boardData("Board"), 1.0);
      fill(db);
    }
    takeSnapshot(at("boards.db"), snapshot());
  }

  void placeAsset(std::string_view name, std::string_view content) const {
    writeFile(assets() + "/" + std::string(name), content);
  }

  std::vector<std::string> command(const std::string& boardId = kBoard,
                                   std::optional<std::string> destination = std::nullopt,
                                   const std::string& tool = "orvalise-archive-helper-fixture") const {
    return {binary(tool), "assets", snapshot(), boardId, assets(), destination.value_or(this->destination())};
  }

  RunResult run(const std::string& boardId = kBoard, std::optional<std::string> destination = std::nullopt,
                const std::string& tool = "orvalise-archive-helper-fixture") const {
    return testing::run(command(boardId, std::move(destination), tool));
  }

  // Hidden staging directories left in the scratch directory.
  std::vector<std::string> stagingLeftovers() const {
    std::vector<std::string> left;
    for (const std::string& name : listDirectory(scratch_.path())) {
      if (name.rfind(".orvalise-assets-", 0) == 0) left.push_back(name);
    }
    return left;
  }

 private:
  ScratchDir scratch_;
};

// One reference of kBoard to an asset that has its row in `assets`.
void recordedReference(FixtureDatabase& db, const std::string& asset, std::optional<std::string> extension,
                       const std::string& object, const std::string& role) {
  db.addReference(kBoard, object, role, asset);
  db.addAsset(asset, std::move(extension));
}

Json entry(const std::string& nativeId, std::optional<std::string> extension, std::vector<std::string> roles,
           std::vector<std::string> objectIds, const std::string& status,
           std::optional<std::string> content = std::nullopt, std::optional<std::string> file = std::nullopt) {
  Json e;
  if (content) e["bytes"] = content->size();
  if (extension) e["extension"] = *extension;
  if (file) e["file"] = "files/" + *file;
  e["nativeId"] = nativeId;
  e["objectIds"] = objectIds;
  e["roles"] = roles;
  if (content) e["sha256"] = platform::sha256Hex(*content);
  e["status"] = status;
  return e;
}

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
  scene.placeAsset(upper(pngAsset) + ".png", "twin content");
  scene.placeAsset(upper(jpgTwin) + ".jpg", "twin content");
  scene.placeAsset(upper(upperExt) + ".tiff", "scan");
  scene.placeAsset(upper(upperExt) + ".TIFF", "not this one");
  scene.placeAsset(upper(longExt) + ".abcdefghijk1", "long");
  scene.placeAsset(upper(noExt), "raw");
  scene.placeAsset(upper(unrecordedPresent), "ghost");
  scene.placeAsset(upper(otherBoards) + ".png", "elsewhere");
  ASSERT_EQ(::symlink("/nonexistent/target", (scene.assets() + "/" + upper(dangling) + ".png").c_str()), 0);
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
  EXPECT_EQ(again.err, std::string(kPrefix) + "Asset destination already exists.\n");
  EXPECT_EQ(treeOf(scene.destination()), destinationBefore);
}

TEST(AssetsTest, BoardWithoutReferencesGivesEmptyFilesDirectoryAndRelativeOperandsWork) {
  Scene scene;
  scene.snapshotBoard([](FixtureDatabase& db) {
    db.addReference(kOtherBoard, uuid('1', 1), "image", uuid('a', 1));
    db.addAsset(uuid('a', 1), "png");
  });
  scene.placeAsset(upper(uuid('a', 1)) + ".png", "not ours");
  platform::createDirectory(scene.at("sub"));
  RunOptions inScratch;
  inScratch.workingDirectory = scene.at("sub");
  RunResult result = run({binary("orvalise-archive-helper-fixture"), "assets", "../snap", kBoard, "./../Assets",
                          "../sub/../out"},
                         inScratch);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Assets preserved: 0; missing: 0.\n");
  EXPECT_EQ(listDirectory(scene.destination()), (std::vector<std::string>{"assets.json", "files"}));
  EXPECT_EQ(listDirectory(scene.destination() + "/files"), std::vector<std::string>{});
  Json report = Json::parse(readFile(scene.destination() + "/assets.json"));
  EXPECT_EQ(report["assets"], Json::array());
  EXPECT_EQ(report["boardId"], kBoard);
  EXPECT_EQ(report["warnings"], Json::array());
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
       [](Scene& s) { ASSERT_EQ(::symlink("nowhere", s.destination().c_str()), 0); }, "Could not move …"},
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
         ASSERT_EQ(::symlink("target.png", (s.assets() + "/" + upper(bad) + ".png").c_str()), 0);
       },
       notRegular},
      {"source is a directory", withBad("png"),
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + upper(bad) + ".png"); }, notRegular},
      // Two faults: the first asset's decides, whatever is read ahead.
      {"unsafe extension before an unreadable source",
       [&](FixtureDatabase& db) {
         recordedReference(db, bad, "we-bp", object, "bad");
         recordedReference(db, later, "png", object, "later");
       },
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + upper(later) + ".png"); }, unsafeExtension},
      {"unreadable source before an unsafe extension",
       [&](FixtureDatabase& db) {
         recordedReference(db, bad, "png", object, "bad");
         recordedReference(db, later, "we-bp", object, "later");
       },
       [&](Scene& s) { platform::createDirectory(s.assets() + "/" + upper(bad) + ".png"); }, notRegular},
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
    scene.placeAsset(upper(good) + ".png", "good");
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
      EXPECT_EQ(result.err, kPrefix + c.message + "\n");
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
  const std::string name = upper(asset) + ".mov";
  const std::string source = scene.assets() + "/" + name;
  scene.placeAsset(name, std::string(4 << 20, 'v'));

  int detected = 0, copied = 0;
  auto runOnce = [&](int i) {
    SCOPED_TRACE(i);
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
    EXPECT_EQ(copy.size(), e["bytes"].get<uint64_t>());
    EXPECT_EQ(platform::sha256Hex(copy), e["sha256"]);
  };

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    FILE* out = std::fopen(source.c_str(), "ab");
    const std::string chunk(16 << 10, 'w');
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      std::fflush(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fclose(out);
  });
  for (int i = 0; i < 6; ++i) runOnce(i);
  stop = true;
  writer.join();
  std::printf("[ assets under a writer ] %d runs detected the change, %d copied\n", detected, copied);
  EXPECT_GT(detected, 0);

  // Once the writer has stopped, the grown file is copied as it now is.
  runOnce(6);
  EXPECT_EQ(readFile(scene.at("out6/files/" + platform::sha256Hex(readFile(source)) + ".mov")), readFile(source));
  EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
}

// Root reads everything, so these run as an unprivileged user: only "nothing
// is there" makes an asset missing; one that is there but cannot be reached
// ends the command with the system's reason, and nothing is created.
TEST(AssetsTest, AnAssetTheUserCannotReachIsAFailureNotMissing) {
  const std::string reachable = uuid('a', 1), target = uuid('b', 1), object = uuid('1', 1);
  struct Case {
    const char* name;
    std::function<void(Scene&, const std::string& source)> arrange;
    std::string message;  // the start of the failure text; empty: reported missing
  } cases[] = {
      {"Assets is a directory the user may not search",
       [](Scene& s, const std::string& source) {
         s.placeAsset(platform::lastPathComponent(source), "content");
         ASSERT_EQ(::chmod(s.assets().c_str(), 0644), 0);
       },
       "Could not read the attributes of \""},
      {"the file may not be read",
       [](Scene& s, const std::string& source) {
         s.placeAsset(platform::lastPathComponent(source), "content");
         ASSERT_EQ(::chmod(source.c_str(), 0200), 0);
       },
       "Could not open for reading \""},
      {"a link into a directory the user may not search",
       [](Scene& s, const std::string& source) {
         platform::createDirectory(s.at("private"));
         writeFile(s.at("private/asset.png"), "content");
         ASSERT_EQ(::chmod(s.at("private").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(s.at("private/asset.png").c_str(), source.c_str()), 0);
       },
       "Could not read the attributes of \""},
      {"a dangling link", [](Scene&, const std::string& source) {
         ASSERT_EQ(::symlink("nowhere.png", source.c_str()), 0);
       }, ""},
      {"no file at all", [](Scene&, const std::string&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.snapshotBoard([&](FixtureDatabase& db) {
      recordedReference(db, reachable, "png", object, "image");
      recordedReference(db, target, "png", object, "preview");
    });
    scene.placeAsset(upper(reachable) + ".png", "fine");
    const std::string source = scene.assets() + "/" + upper(target) + ".png";
    c.arrange(scene, source);
    platform::createDirectory(scene.at("drop"));
    ASSERT_EQ(::chmod(scene.at("").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(scene.at("drop").c_str(), 0777), 0);

    RunResult result = testing::run(asUnprivilegedUser(scene.command(kBoard, scene.at("drop/out"))));
    if (c.message.empty()) {
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.out, "Assets preserved: 1; missing: 1.\n");
      continue;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(kPrefix + c.message, 0), 0u) << result.err;
    EXPECT_TRUE(result.err.ends_with("\": Permission denied\n")) << result.err;
    EXPECT_EQ(listDirectory(scene.at("drop")), std::vector<std::string>{});
    EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
  }
}

// One copy comes out different from its source (a test tool damages it as it
// is written): the command names the source and leaves nothing behind.
TEST(AssetsTest, ACopyThatDiffersFromItsSourceFailsVerificationAndLeavesNothing) {
  Scene scene;
  const std::string first = uuid('a', 1), damaged = uuid('a', 2);
  scene.snapshotBoard([&](FixtureDatabase& db) {
    recordedReference(db, first, "jpg", uuid('1', 1), "image");
    recordedReference(db, damaged, "png", uuid('1', 1), "preview");
  });
  scene.placeAsset(upper(first) + ".jpg", "first");
  scene.placeAsset(upper(damaged) + ".png", "second");
  const std::map<std::string, std::string> assetsBefore = treeOf(scene.assets());

  RunResult result = testing::run(scene.command(), damagingCopy(".png"));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(kPrefix) + "Snapshot verification failed for " + upper(damaged) +
                            ".png. No live files were modified.\n");
  EXPECT_FALSE(platform::itemExists(scene.destination()));
  EXPECT_EQ(scene.stagingLeftovers(), std::vector<std::string>{});
  EXPECT_EQ(treeOf(scene.assets()), assetsBefore);
}

}  // namespace
}  // namespace orvalise::testing
