#pragma once

// What the assets tests share: one live board, its snapshot and an Assets
// directory in a scratch directory, and the expected report's entries.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing::assets {

using Json = nlohmann::ordered_json;

inline constexpr const char* kBoard = "aaaaaaaa-0000-0000-0000-000000000001";
inline constexpr const char* kOtherBoard = "bbbbbbbb-0000-0000-0000-000000000002";
inline constexpr const char* kPrefix = "Orvalise archive helper failed: ";

inline std::string uuid(char first, int last) {
  char text[37];
  std::snprintf(text, sizeof text, "%c0000000-0000-0000-0000-%012d", first, last);
  return text;
}

inline std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Everything under a directory, as relative path → content ("->target" for a
// link, "/" for a directory), to prove what a run left or did not touch.
inline std::map<std::string, std::string> treeOf(const std::string& root, const std::string& prefix = "") {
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
inline void recordedReference(FixtureDatabase& db, const std::string& asset, std::optional<std::string> extension,
                       const std::string& object, const std::string& role) {
  db.addReference(kBoard, object, role, asset);
  db.addAsset(asset, std::move(extension));
}

inline Json entry(const std::string& nativeId, std::optional<std::string> extension, std::vector<std::string> roles,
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

}  // namespace orvalise::testing::assets
