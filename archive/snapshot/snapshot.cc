#include "archive/snapshot/snapshot.h"

#include <algorithm>
#include <optional>

#include "archive/core/errors.h"
#include "archive/core/file_signature.h"
#include "archive/core/two_workers.h"
#include "archive/store/utf8.h"
#include "platform/files/directory_entry.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/publish.h"

namespace orvalise::archive {
namespace {

using Signatures = std::vector<std::optional<FileSignature>>;

void rethrowIfFailed(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

// A snapshot published where SQLite keeps the live database's log, index or
// journal would stand in for that file the next time the app opens its
// database, which it then no longer can.
void refuseCompanionDestination(const std::string& database, const std::string& destination) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (platform::nameSameEntry(database + suffix, destination)) {
      throw SnapshotError::invalidSource(
          "Destination cannot be a companion file of the Freeform database. No files were modified.");
    }
  }
}

// The live names are recorded in snapshot.json, which must stay valid JSON.
void refuseNameThatIsNotUtf8(const std::string& database) {
  if (!decodeUtf8(platform::lastPathComponent(database))) {
    throw SnapshotError::invalidSource("Freeform database name is not valid UTF-8. No files were modified.");
  }
}

// Every live file present is read three times (before, copy, after) and its
// copy written once and read once: four passes over its bytes, as far as the
// sizes now tell.
void expectWork(const std::vector<SourceEntry>& sources, platform::ByteProgress& progress) {
  if (!progress.watched()) return;
  for (const SourceEntry& entry : sources) {
    std::optional<platform::ItemInfo> info = platform::itemInfo(entry.source);
    if (info && info->kind == platform::ItemKind::regular) progress.expect(info->size, 4);
  }
}

// Copies the live files present into `staging`, verifies every copy and
// proves that no live file changed meanwhile.
SnapshotManifest copyAndVerify(const std::string& database, const std::string& staging,
                               platform::ByteProgress& progress) {
  const std::vector<SourceEntry> sources = sourceSet(database);
  expectWork(sources, progress);

  // Before signatures. All three are taken, two at a time, before any copy is
  // made; a failure is reported for the first entry in order that had one.
  Signatures before(sources.size());
  {
    std::vector<std::function<void()>> tasks;
    for (size_t i = 0; i < sources.size(); ++i) {
      tasks.push_back([&, i] { before[i] = signature(sources[i].source, &progress); });
    }
    for (const std::exception_ptr& failure : runOnTwoThreads(tasks)) rethrowIfFailed(failure);
  }
  if (!before[0]) throw SnapshotError::invalidSource(std::string(messages::kDatabaseUnavailable));

  // Copies, one after another.
  std::vector<size_t> copied;
  std::vector<std::string> targets(sources.size());
  std::exception_ptr copyFailure;
  for (size_t i = 0; i < sources.size() && !copyFailure; ++i) {
    if (!before[i]) continue;
    targets[i] = platform::appendingPathComponent(staging, sources[i].snapshotName);
    try {
      copyAsSeen(sources[i].source, *before[i], targets[i], &progress);
      copied.push_back(i);
    } catch (...) {
      copyFailure = std::current_exception();
    }
  }

  // The device writes the copies while they are verified.
  std::vector<std::string> copiedTargets;
  for (size_t i : copied) copiedTargets.push_back(targets[i]);
  platform::FlushAhead flushing(std::move(copiedTargets));

  // Signatures of the copies and after signatures of the live files, two at a
  // time. The live files are read again only once copying has ended, so the
  // before/after comparison spans all of it.
  Signatures ofCopies(sources.size());
  Signatures after(sources.size());
  // Copies first, in order, so that failures come out in the order a
  // one-at-a-time procedure would meet them.
  std::vector<std::function<void()>> tasks;
  for (size_t i : copied) tasks.push_back([&, i] { ofCopies[i] = signature(targets[i], &progress); });
  for (size_t i = 0; i < sources.size(); ++i) tasks.push_back([&, i] { after[i] = signature(sources[i].source, &progress); });
  std::vector<std::exception_ptr> failures = runOnTwoThreads(tasks);
  bool allRead = std::none_of(failures.begin(), failures.end(), [](const std::exception_ptr& f) { return f != nullptr; });

  // A live file that changed explains any copy that failed or came out
  // different, so that verdict comes first: it tells the user to try again
  // rather than blaming the copy.
  if (allRead && after != before) throw SnapshotError::sourceChanged();

  // Otherwise the verdicts come in the order a one-at-a-time procedure meets
  // them: each copy right after it was made, then the after signatures.
  SnapshotManifest manifest;
  for (size_t k = 0; k < copied.size(); ++k) {
    rethrowIfFailed(failures[k]);
    size_t i = copied[k];
    const std::optional<FileSignature>& copy = ofCopies[i];
    if (!copy || copy->sha256 != before[i]->sha256 || copy->bytes != before[i]->bytes) {
      throw SnapshotError::copyMismatch(platform::lastPathComponent(sources[i].source));
    }
    manifest.files.push_back({sources[i].role, platform::lastPathComponent(sources[i].source),
                              sources[i].snapshotName, copy->bytes, copy->sha256});
  }
  rethrowIfFailed(copyFailure);
  for (size_t k = copied.size(); k < failures.size(); ++k) rethrowIfFailed(failures[k]);
  if (after != before) throw SnapshotError::sourceChanged();
  flushing.finish();
  return manifest;
}

}  // namespace

std::vector<SourceEntry> sourceSet(const std::string& database) {
  return {
      {"database", database, std::string(kDatabaseName)},
      {"wal", database + "-wal", std::string(kDatabaseName) + "-wal"},
      {"shm", database + "-shm", std::string(kDatabaseName) + "-shm"},
  };
}

SnapshotManifest snapshot(const std::string& database, const std::string& destination) {
  platform::NoProgress nobody;
  return snapshot(database, destination, nobody);
}

SnapshotManifest snapshot(const std::string& database, const std::string& destination,
                          platform::ByteProgress& progress) {
  if (platform::itemExists(destination)) throw SnapshotError::destinationExists();
  refuseCompanionDestination(database, destination);
  refuseNameThatIsNotUtf8(database);

  platform::StagedDirectory staging(destination, ".orvalise-snapshot-");
  SnapshotManifest manifest = staging.fill([&] {
    SnapshotManifest made = copyAndVerify(database, staging.path(), progress);
    platform::writeNewFile(platform::appendingPathComponent(staging.path(), kManifestName), encodeManifest(made));
    return made;
  });
  staging.publish();
  return manifest;
}

}  // namespace orvalise::archive
