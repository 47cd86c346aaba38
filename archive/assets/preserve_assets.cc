#include "archive/assets/preserve_assets.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <future>
#include <optional>
#include <set>
#include <unordered_map>

#include "archive/core/errors.h"
#include "archive/core/file_signature.h"
#include "archive/core/two_workers.h"
#include "archive/store/ascii_case.h"
#include "archive/store/board_id.h"
#include "archive/store/companion_name.h"
#include "archive/store/live_board.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"
#include "platform/failure.h"
#include "platform/files/directory_entry.h"
#include "platform/files/files.h"
#include "platform/files/new_file.h"
#include "platform/files/path.h"
#include "platform/files/publish.h"

namespace orvalise::archive {
namespace {

// Ordered by the identifier's bytes, which is the order of its lower-case
// text, whatever type SQLite holds it as; the plain value next keeps the
// order of equal bytes of two types. References whose asset has no row in
// `assets` come first, with a NULL identifier.
constexpr const char* kAssetQuery =
    "SELECT a.asset_uuid,a.extension,r.referrer_asset_name,r.referrer_identifier\n"
    "FROM asset_references r\n"
    "LEFT JOIN assets a ON a.asset_uuid=r.asset_uuid\n"
    "WHERE r.board_identifier=?\n"
    "ORDER BY CAST(a.asset_uuid AS BLOB),a.asset_uuid,r.referrer_asset_name,r.referrer_identifier";

// The asset query gives no identifier for a reference whose asset has no row
// in `assets`; this reads exactly those references with their own one.
constexpr const char* kUnrecordedAssetQuery =
    "SELECT r.asset_uuid,r.referrer_asset_name,r.referrer_identifier\n"
    "FROM asset_references r\n"
    "WHERE r.board_identifier=?\n"
    "AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.asset_uuid=r.asset_uuid)\n"
    "ORDER BY CAST(r.asset_uuid AS BLOB)";

constexpr std::string_view kStagingPrefix = ".orvalise-assets-";
constexpr std::string_view kFilesName = "files";
constexpr std::string_view kReportName = "assets.json";

struct Reference {
  std::optional<std::string> extensionValue;
  std::set<std::string> roles;
  std::set<std::string> objectIds;
};

// One asset with all its references, keyed by its lower-case UUID text.
struct Asset {
  std::string nativeId;
  Reference reference;
};

// The copies made in this run by the SHA-256 of their content, each with the
// extension its name was given: about 80 bytes a distinct content.
using Digest = std::array<uint8_t, 32>;
struct DigestHash {
  size_t operator()(const Digest& digest) const {
    size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};
using CopyIndex = std::unordered_map<Digest, std::string, DigestHash>;

int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

Digest digestOf(const std::string& sha256) {
  Digest digest{};
  for (size_t i = 0; i < digest.size() && 2 * i + 1 < sha256.size(); ++i) {
    digest[i] = static_cast<uint8_t>(hexDigit(sha256[2 * i]) << 4 | hexDigit(sha256[2 * i + 1]));
  }
  return digest;
}

// The rows of one of the two queries, one asset at a time in ascending
// identifier order; only one asset's references are held at once.
class AssetRows {
 public:
  AssetRows(sqlite3* database, const char* sql, std::string_view boardIdentifier, bool recorded)
      : database_(database), recorded_(recorded) {
    prepare(database, sql, statement_);
    bindBoard(boardIdentifier);
    advance();
  }

  // Whether the query had references whose asset has no row in `assets`;
  // known from the start, as those rows come first.
  bool sawUnrecorded() const { return sawUnrecorded_; }

  const std::optional<std::string>& nextId() const { return pendingId_; }

  // Adds every reference of the next asset to `asset`.
  void take(Reference& reference) {
    const std::string id = *pendingId_;
    do {
      sqlite3_stmt* row = statement_.get();
      if (recorded_) {
        std::string extension = asciiLowercased(textColumn(row, 1));
        reference.extensionValue = extension.empty() ? std::nullopt : std::optional(std::move(extension));
      }
      reference.roles.insert(textColumn(row, recorded_ ? 2 : 1));
      reference.objectIds.insert(uuidText(row, recorded_ ? 3 : 2));
      advance();
    } while (pendingId_ == id);
  }

 private:
  void bindBoard(std::string_view boardIdentifier) {
    if (sqlite3_bind_blob(statement_.get(), 1, boardIdentifier.data(), static_cast<int>(boardIdentifier.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      throw CatalogError::sqlite(sqliteMessage(database_));
    }
  }

  void advance() {
    for (;;) {
      if (!stepRow(database_, statement_.get())) {
        pendingId_.reset();
        return;
      }
      if (recorded_ && sqlite3_column_type(statement_.get(), 0) == SQLITE_NULL) {
        sawUnrecorded_ = true;
        continue;
      }
      pendingId_ = uuidText(statement_.get(), 0);
      return;
    }
  }

  sqlite3* database_;
  bool recorded_;
  Statement statement_;
  std::optional<std::string> pendingId_;
  bool sawUnrecorded_ = false;
};

// Every asset the board references, merged from both queries, one at a time.
class AssetStream {
 public:
  AssetStream(sqlite3* database, std::string_view boardIdentifier)
      : recorded_(database, kAssetQuery, boardIdentifier, true) {
    // An asset Freeform never recorded is still referenced: it is reported
    // under the reference's own identifier, without extension, instead of
    // being dropped or ending the command.
    if (recorded_.sawUnrecorded()) unrecorded_.emplace(database, kUnrecordedAssetQuery, boardIdentifier, false);
  }

  std::optional<Asset> next() {
    const std::optional<std::string>& a = recorded_.nextId();
    const std::optional<std::string>* b = unrecorded_ ? &unrecorded_->nextId() : nullptr;
    const bool fromA = a && (!b || !*b || *a <= **b);
    const bool fromB = b && *b && (!a || **b <= *a);
    if (!fromA && !fromB) return std::nullopt;
    Asset asset{fromA ? *a : **b, {}};
    if (fromA) recorded_.take(asset.reference);
    if (fromB) unrecorded_->take(asset.reference);
    return asset;
  }

 private:
  AssetRows recorded_;
  std::optional<AssetRows> unrecorded_;
};

// The extension becomes part of a path: nothing but lower-case letters and
// digits, so it can name neither a directory nor a second extension.
bool hasSafeExtension(const Reference& reference) {
  if (!reference.extensionValue) return true;
  const std::string& extension = *reference.extensionValue;
  return !extension.empty() && extension.size() <= 12 && std::all_of(extension.begin(), extension.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

std::string sourcePath(const std::string& assetsRoot, const std::string& nativeId, const Reference& reference) {
  const std::optional<std::string>& extension = reference.extensionValue;
  return platform::appendingPathComponent(assetsRoot, asciiUppercased(nativeId) + (extension ? "." + *extension : ""));
}

void rethrowIfFailed(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

// The copy must equal the source as first seen, and the source must still be
// that file. The two reads are independent, so they run at once; their
// verdicts are taken in the order of a one-at-a-time check.
void verifyCopy(const std::string& source, const std::string& copy, const FileSignature& before,
                platform::ByteProgress& progress) {
  std::optional<FileSignature> ofCopy;
  std::optional<FileSignature> after;
  std::vector<std::exception_ptr> failures = runOnTwoThreads(
      {[&] { ofCopy = signature(copy, &progress); }, [&] { after = signature(source, &progress); }});
  rethrowIfFailed(failures[0]);
  if (!ofCopy || ofCopy->bytes != before.bytes || ofCopy->sha256 != before.sha256) {
    throw SnapshotError::copyMismatch(platform::lastPathComponent(source));
  }
  rethrowIfFailed(failures[1]);
  if (after != before) throw SnapshotError::copyMismatch(platform::lastPathComponent(source));
}

// The entry of one asset whose extension has passed the test, given the
// signature its source had before anything was copied.
PreservedAsset preserveAsset(const Asset& asset, const std::string& source, const std::optional<FileSignature>& before,
                             const std::string& filesDirectory, CopyIndex& copies, platform::ByteProgress& progress) {
  const Reference& reference = asset.reference;
  PreservedAsset entry{asset.nativeId,
                       reference.extensionValue,
                       {reference.roles.begin(), reference.roles.end()},
                       {reference.objectIds.begin(), reference.objectIds.end()},
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       AssetStatus::missing};
  if (!before) return entry;
  entry.bytes = before->bytes;
  entry.sha256 = before->sha256;

  const Digest digest = digestOf(before->sha256);
  if (auto copied = copies.find(digest); copied != copies.end()) {
    entry.file = "files/" + before->sha256 + "." + copied->second;
    entry.status = AssetStatus::duplicate;
    // Hashed once, and neither copied nor read again.
    progress.forgo(3 * before->bytes);
    return entry;
  }
  std::string extension = reference.extensionValue.value_or("bin");
  std::string copyName = before->sha256 + "." + extension;
  std::string copy = platform::appendingPathComponent(filesDirectory, copyName);
  copyAsSeen(source, *before, copy, &progress);
  verifyCopy(source, copy, *before, progress);
  copies.emplace(digest, std::move(extension));
  entry.file = "files/" + copyName;
  entry.status = AssetStatus::preserved;
  return entry;
}

using Lookahead = std::future<std::optional<FileSignature>>;

// Takes the first signature of an asset's source on another thread, so that
// it is hashed while the asset before it is copied and verified. Its result,
// failure included, is only looked at when that asset's turn comes; nothing
// is read for an asset whose extension will fail its test.
Lookahead lookAhead(const std::optional<Asset>& asset, const std::string& assetsRoot, platform::ByteProgress& progress) {
  if (!asset || !hasSafeExtension(asset->reference)) return {};
  return std::async(std::launch::async, [source = sourcePath(assetsRoot, asset->nativeId, asset->reference), &progress] {
    return signature(source, &progress);
  });
}

// A source present now is hashed, copied, and its copy and it hashed again:
// four passes over its bytes. Sources are only looked at, never opened, and
// only up to the first unsafe extension, where the command will end. The
// references are read a first time for this alone.
void expectWork(sqlite3* database, std::string_view boardIdentifier, const std::string& assetsRoot,
                platform::ByteProgress& progress) {
  if (!progress.watched()) return;
  AssetStream assets(database, boardIdentifier);
  while (std::optional<Asset> asset = assets.next()) {
    if (!hasSafeExtension(asset->reference)) return;
    std::optional<platform::ItemInfo> info = platform::itemInfo(sourcePath(assetsRoot, asset->nativeId, asset->reference));
    if (info && info->kind == platform::ItemKind::regular) progress.expect(info->size, 4);
  }
}

// Preserves each asset in turn and writes its entry before the next is read.
AssetCounts preserveAll(sqlite3* database, std::string_view boardIdentifier, const std::string& assetsRoot,
                        const std::string& filesDirectory, AssetReportWriter& report,
                        platform::ByteProgress& progress) {
  AssetCounts counts;
  CopyIndex copies;
  expectWork(database, boardIdentifier, assetsRoot, progress);
  AssetStream assets(database, boardIdentifier);
  std::optional<Asset> current = assets.next();
  Lookahead next = lookAhead(current, assetsRoot, progress);
  while (current) {
    if (!hasSafeExtension(current->reference)) throw CatalogError::invalidSnapshot("Freeform asset extension is unsafe.");
    std::optional<FileSignature> before = next.get();
    std::optional<Asset> following = assets.next();
    next = lookAhead(following, assetsRoot, progress);
    PreservedAsset entry = preserveAsset(*current, sourcePath(assetsRoot, current->nativeId, current->reference),
                                         before, filesDirectory, copies, progress);
    report.add(entry);
    ++counts.assets;
    if (entry.status == AssetStatus::missing) ++counts.missing;
    current = std::move(following);
  }
  return counts;
}

}  // namespace

AssetCounts preserveAssets(const std::string& snapshot, std::string_view boardId, const std::string& assetsRoot,
                           const std::string& destination) {
  platform::NoProgress nobody;
  return preserveAssets(snapshot, boardId, assetsRoot, destination, nobody);
}

AssetCounts preserveAssets(const std::string& snapshot, std::string_view boardId, const std::string& assetsRoot,
                           const std::string& destination, platform::ByteProgress& progress) {
  if (platform::itemExists(destination)) {
    throw CatalogError::invalidSnapshot(std::string(messages::kAssetDestinationExists));
  }
  // Reading a snapshot never adds to it.
  if (platform::directoryWithin(platform::deletingLastPathComponent(destination), snapshot)) {
    throw CatalogError::invalidSnapshot("Asset destination cannot be inside the snapshot.");
  }
  refuseCompanionName(destination, "Asset destination");

  std::optional<platform::ItemInfo> root = platform::itemInfo(assetsRoot);
  if (!root) throw PlatformError("Could not read the attributes of", assetsRoot, ENOENT);
  if (root->kind != platform::ItemKind::directory) {
    throw CatalogError::invalidSnapshot(std::string(messages::kAssetsUnavailable));
  }
  const std::string boardIdentifier = uuidData(boardId);
  // As extract decides it, and before anything is made: a board that is not
  // there has no assets to report, and an empty report would pass for one.
  requireLiveBoard(snapshot, boardId);

  platform::StagedDirectory staging(destination, kStagingPrefix);
  AssetCounts counts = staging.fill([&] {
    const std::string filesDirectory = platform::appendingPathComponent(staging.path(), kFilesName);
    platform::createDirectory(filesDirectory);
    return openVerifiedSnapshot(snapshot, [&](sqlite3* database, int32_t, const std::string&) {
      platform::NewFile reportFile(platform::appendingPathComponent(staging.path(), kReportName));
      AssetReportWriter report(reportFile, asciiLowercased(std::string(boardId)));
      AssetCounts made = preserveAll(database, boardIdentifier, assetsRoot, filesDirectory, report, progress);
      std::vector<std::string> warnings;
      if (made.missing > 0) warnings.push_back(std::to_string(made.missing) + " referenced asset(s) were missing.");
      report.finish(warnings);
      reportFile.close();
      return made;
    });
  });
  staging.publish();
  return counts;
}

}  // namespace orvalise::archive
