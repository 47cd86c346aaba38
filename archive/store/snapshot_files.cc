#include "archive/store/snapshot_files.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "archive/core/errors.h"
#include "archive/core/two_workers.h"
#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/read_only_file.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

// What `snapshot` writes is a few hundred bytes; anything far larger is no
// manifest of ours and is not read whole.
constexpr uint64_t kLargestManifest = uint64_t{1} << 20;

const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

CatalogError mismatch(const std::string& name, const std::string& what) {
  return CatalogError::invalidSnapshot("Snapshot file " + name + " " + what +
                                       "; the snapshot no longer matches snapshot.json and cannot be read as it was "
                                       "made.");
}

SnapshotManifest readManifest(const std::string& snapshot) {
  const std::string path = platform::appendingPathComponent(snapshot, kManifestName);
  const CatalogError invalid = CatalogError::invalidSnapshot(
      "Snapshot file snapshot.json is not a valid Orvalise snapshot manifest; the snapshot cannot be read.");
  std::optional<platform::ReadOnlyFile> file;
  try {
    file.emplace(platform::ReadOnlyFile::open(path));
  } catch (const PlatformError& error) {
    // A link, a FIFO or a device where the manifest belongs.
    if (error.errorNumber() == ELOOP || error.errorNumber() == 0) throw invalid;
    throw;
  }
  const uint64_t size = file->size();
  if (size > kLargestManifest) throw invalid;
  std::string text(size, '\0');
  if (file->readAt(0, text.data(), text.size()) != text.size()) throw invalid;
  std::optional<SnapshotManifest> manifest = decodeManifest(text);
  if (!manifest) throw invalid;
  return std::move(*manifest);
}

// The SHA-256 of a listed file, read through the read-only opener; it must
// still be the regular file of the listed size that was looked at.
std::string hashListed(const std::string& path, const SnapshotFile& listed, platform::ByteProgress& progress) {
  platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path);
  if (file.size() != listed.bytes) {
    throw mismatch(listed.snapshotName, "changed while it was checked");
  }
  return platform::sha256OfFile(file, &progress);
}

}  // namespace

SnapshotManifest checkSnapshotFiles(const std::string& snapshot, SnapshotHashing hashing,
                                    platform::ByteProgress& progress) {
  SnapshotManifest manifest = readManifest(snapshot);
  auto listed = [&](const std::string& name) -> const SnapshotFile* {
    for (const SnapshotFile& file : manifest.files) {
      if (file.snapshotName == name) return &file;
    }
    return nullptr;
  };

  const std::string database(kDatabaseName);
  std::vector<std::string> names = {database};
  for (const char* suffix : kCompanionSuffixes) names.push_back(database + suffix);

  // Presence, kind and size first: they cost nothing and explain most damage.
  struct ToHash {
    std::string path;
    const SnapshotFile* file;
  };
  std::vector<ToHash> toHash;
  for (const std::string& name : names) {
    const std::string path = platform::appendingPathComponent(snapshot, name);
    const std::optional<platform::ItemInfo> info = platform::itemInfo(path);
    const SnapshotFile* entry = listed(name);
    if (!entry) {
      if (info) throw mismatch(name, "is not listed in snapshot.json");
      continue;
    }
    if (!info) throw mismatch(name, "is missing");
    if (info->kind != platform::ItemKind::regular) throw mismatch(name, "is not a regular file");
    if (info->size != entry->bytes) {
      throw mismatch(name, "has " + std::to_string(info->size) + " bytes, not the " + std::to_string(entry->bytes) +
                               " listed");
    }
    if (name != database || hashing == SnapshotHashing::everyFile) toHash.push_back({path, entry});
  }

  if (progress.watched()) {
    for (const ToHash& item : toHash) progress.expect(item.file->bytes, 1);
  }
  std::vector<std::string> digests(toHash.size());
  std::vector<std::function<void()>> tasks;
  for (size_t i = 0; i < toHash.size(); ++i) {
    tasks.push_back([&, i] { digests[i] = hashListed(toHash[i].path, *toHash[i].file, progress); });
  }
  std::vector<std::exception_ptr> failures = runOnTwoThreads(tasks);
  // Verdicts in the order of the files, as one at a time would meet them.
  for (size_t i = 0; i < toHash.size(); ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (digests[i] != toHash[i].file->sha256) {
      throw mismatch(toHash[i].file->snapshotName, "does not have the SHA-256 listed for it");
    }
  }
  return manifest;
}

}  // namespace orvalise::archive
