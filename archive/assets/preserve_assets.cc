#include "archive/assets/preserve_assets.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <set>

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
#include "platform/files/path.h"
#include "platform/files/publish.h"

namespace orvalise::archive {
namespace {

constexpr const char* kAssetQuery =
    "SELECT a.asset_uuid,a.extension,r.referrer_asset_name,r.referrer_identifier\n"
    "FROM asset_references r\n"
    "LEFT JOIN assets a ON a.asset_uuid=r.asset_uuid\n"
    "WHERE r.board_identifier=?\n"
    "ORDER BY a.asset_uuid,r.referrer_asset_name,r.referrer_identifier";

// The asset query gives no identifier for a reference whose asset has no row
// in `assets`; this reads exactly those references with their own one.
constexpr const char* kUnrecordedAssetQuery =
    "SELECT r.asset_uuid,r.referrer_asset_name,r.referrer_identifier\n"
    "FROM asset_references r\n"
    "WHERE r.board_identifier=?\n"
    "AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.asset_uuid=r.asset_uuid)";

constexpr std::string_view kStagingPrefix = ".orvalise-assets-";
constexpr std::string_view kFilesName = "files";
constexpr std::string_view kReportName = "assets.json";

struct Reference {
  std::optional<std::string> extensionValue;
  std::set<std::string> roles;
  std::set<std::string> objectIds;
};

// Keyed by the asset's lower-case UUID text; std::map and std::set order
// UTF-8 text bytewise, which is Unicode scalar order.
using References = std::map<std::string, Reference>;

// SHA-256 to the name of the copy made of that content in this run.
using CopyIndex = std::map<std::string, std::string>;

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

References readReferences(sqlite3* database, std::string_view boardIdentifier) {
  References references;
  bool anyUnrecorded = false;
  preparedRows(database, kAssetQuery, boardIdentifier, [&](sqlite3_stmt* row) {
    if (sqlite3_column_type(row, 0) == SQLITE_NULL) {
      anyUnrecorded = true;
      return;
    }
    Reference& reference = references[uuidText(row, 0)];
    std::string extension = asciiLowercased(textColumn(row, 1));
    reference.extensionValue = extension.empty() ? std::nullopt : std::optional(std::move(extension));
    reference.roles.insert(textColumn(row, 2));
    reference.objectIds.insert(uuidText(row, 3));
  });
  // An asset Freeform never recorded is still referenced: it is reported
  // under the reference's own identifier, without extension, instead of
  // being dropped or ending the command.
  if (anyUnrecorded) {
    preparedRows(database, kUnrecordedAssetQuery, boardIdentifier, [&](sqlite3_stmt* row) {
      Reference& reference = references[uuidText(row, 0)];
      reference.roles.insert(textColumn(row, 1));
      reference.objectIds.insert(uuidText(row, 2));
    });
  }
  return references;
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
PreservedAsset preserveAsset(const std::string& nativeId, const Reference& reference, const std::string& source,
                             const std::optional<FileSignature>& before, const std::string& filesDirectory,
                             CopyIndex& copies, platform::ByteProgress& progress) {
  PreservedAsset entry{nativeId,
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

  if (auto copied = copies.find(before->sha256); copied != copies.end()) {
    entry.file = "files/" + copied->second;
    entry.status = AssetStatus::duplicate;
    // Hashed once, and neither copied nor read again.
    progress.forgo(3 * before->bytes);
    return entry;
  }
  std::string copyName = before->sha256 + "." + reference.extensionValue.value_or("bin");
  std::string copy = platform::appendingPathComponent(filesDirectory, copyName);
  copyAsSeen(source, *before, copy, &progress);
  verifyCopy(source, copy, *before, progress);
  copies.emplace(before->sha256, copyName);
  entry.file = "files/" + copyName;
  entry.status = AssetStatus::preserved;
  return entry;
}

using Lookahead = std::future<std::optional<FileSignature>>;

// Takes the first signature of an asset's source on another thread, so that
// it is hashed while the asset before it is copied and verified. Its result,
// failure included, is only looked at when that asset's turn comes; nothing
// is read for an asset whose extension will fail its test.
Lookahead lookAhead(References::const_iterator asset, References::const_iterator end, const std::string& assetsRoot,
                    platform::ByteProgress& progress) {
  if (asset == end || !hasSafeExtension(asset->second)) return {};
  return std::async(std::launch::async, [source = sourcePath(assetsRoot, asset->first, asset->second), &progress] {
    return signature(source, &progress);
  });
}

// A source present now is hashed, copied, and its copy and it hashed again:
// four passes over its bytes. Sources are only looked at, never opened, and
// only up to the first unsafe extension, where the command will end.
void expectWork(const References& references, const std::string& assetsRoot, platform::ByteProgress& progress) {
  if (!progress.watched()) return;
  for (const auto& [nativeId, reference] : references) {
    if (!hasSafeExtension(reference)) return;
    std::optional<platform::ItemInfo> info = platform::itemInfo(sourcePath(assetsRoot, nativeId, reference));
    if (info && info->kind == platform::ItemKind::regular) progress.expect(info->size, 4);
  }
}

std::vector<PreservedAsset> preserveAll(const References& references, const std::string& assetsRoot,
                                        const std::string& filesDirectory, platform::ByteProgress& progress) {
  std::vector<PreservedAsset> entries;
  CopyIndex copies;
  expectWork(references, assetsRoot, progress);
  Lookahead next = lookAhead(references.begin(), references.end(), assetsRoot, progress);
  for (auto asset = references.begin(); asset != references.end(); ++asset) {
    const auto& [nativeId, reference] = *asset;
    if (!hasSafeExtension(reference)) throw CatalogError::invalidSnapshot("Freeform asset extension is unsafe.");
    std::optional<FileSignature> before = next.get();
    next = lookAhead(std::next(asset), references.end(), assetsRoot, progress);
    entries.push_back(preserveAsset(nativeId, reference, sourcePath(assetsRoot, nativeId, reference), before,
                                    filesDirectory, copies, progress));
  }
  return entries;
}

}  // namespace

AssetPreservationReport preserveAssets(const std::string& snapshot, std::string_view boardId,
                                       const std::string& assetsRoot, const std::string& destination) {
  platform::NoProgress nobody;
  return preserveAssets(snapshot, boardId, assetsRoot, destination, nobody);
}

AssetPreservationReport preserveAssets(const std::string& snapshot, std::string_view boardId,
                                       const std::string& assetsRoot, const std::string& destination,
                                       platform::ByteProgress& progress) {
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
  AssetPreservationReport report = staging.fill([&] {
    const std::string filesDirectory = platform::appendingPathComponent(staging.path(), kFilesName);
    platform::createDirectory(filesDirectory);
    AssetPreservationReport made =
        openVerifiedSnapshot(snapshot, [&](sqlite3* database, int32_t, const std::string&) {
          References references = readReferences(database, boardIdentifier);
          AssetPreservationReport result;
          result.boardId = asciiLowercased(std::string(boardId));
          result.assets = preserveAll(references, assetsRoot, filesDirectory, progress);
          auto missing = std::count_if(result.assets.begin(), result.assets.end(),
                                       [](const PreservedAsset& asset) { return asset.status == AssetStatus::missing; });
          if (missing > 0) result.warnings.push_back(std::to_string(missing) + " referenced asset(s) were missing.");
          return result;
        });
    platform::writeNewFile(platform::appendingPathComponent(staging.path(), kReportName), encodeAssetReport(made));
    return made;
  });
  staging.publish();
  return report;
}

}  // namespace orvalise::archive
