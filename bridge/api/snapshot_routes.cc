#include <chrono>
#include <thread>

#include "archive/catalog/catalog.h"
#include "archive/core/errors.h"
#include "archive/core/manifest.h"
#include "archive/snapshot/snapshot.h"
#include "bridge/api/documents.h"
#include "bridge/api/routes.h"
#include "bridge/errors/bridge_error.h"
#include "bridge/errors/error_codes.h"
#include "platform/files/files.h"
#include "platform/files/free_space.h"
#include "platform/files/path.h"

namespace orvalise::bridge {
namespace {

// The first try and three more.
constexpr int kSnapshotAttempts = 4;
constexpr auto kFirstPause = std::chrono::milliseconds(100);

// A change of a live file during the copy shows either as a copy that no
// longer matches the first signature or as a changed second signature.
bool freeformChanged(const archive::SnapshotError& failure) {
  return failure.kind() == archive::SnapshotError::Case::sourceChanged ||
         failure.kind() == archive::SnapshotError::Case::copyMismatch;
}

// The live files a snapshot copies.
uint64_t liveBytes(const std::string& database) {
  uint64_t total = 0;
  for (const archive::SourceEntry& entry : archive::sourceSet(database)) {
    std::optional<platform::ItemInfo> info = platform::itemInfo(entry.source);
    if (info && info->kind == platform::ItemKind::regular) total += info->size;
  }
  return total;
}

}  // namespace

std::string freeformDirectory(DataLocation& data) {
  FreeformData located = data.locate();
  if (located.state == FreeformDataState::missing) {
    throw BridgeError(503, codes::freeformDataMissing, located.problem);
  }
  if (located.state == FreeformDataState::inaccessible) {
    throw BridgeError(503, codes::freeformDataInaccessible, located.problem);
  }
  return located.directory;
}

std::string takeSnapshot(DataLocation& data, SnapshotRegistry& snapshots) {
  const std::string database = platform::appendingPathComponent(freeformDirectory(data), "boards.db");
  std::shared_ptr<SnapshotArea> area = snapshots.prepare();
  // Room for the copy and a tenth more, so that a snapshot never takes the
  // last of the disk; a disk that fills anyway fails the copy, and the area
  // goes with everything in it.
  if (platform::availableBytes(snapshots.root()) < liveBytes(database) / 10 * 11) {
    throw BridgeError(507, codes::insufficientStorage,
                      "There is not enough free space for a snapshot of Freeform's data. No files were modified.");
  }
  archive::SnapshotManifest manifest;
  for (int attempt = 1;; ++attempt) {
    try {
      manifest = archive::snapshot(database, area->snapshotPath());
      break;
    } catch (const archive::SnapshotError& failure) {
      // Freeform writes in bursts: a short pause makes the next try likelier
      // to fall between two of them.
      if (!freeformChanged(failure) || attempt == kSnapshotAttempts) throw;
      std::this_thread::sleep_for(kFirstPause * (1 << (attempt - 1)));
    }
  }
  // The same encoding the snapshot wrote its manifest with: the same bytes,
  // without reading them back.
  std::string document = createdSnapshotDocument(area->id(), archive::encodeManifest(manifest));
  snapshots.publish(area);
  return document;
}

std::string catalogDocument(const SnapshotArea& area) {
  platform::HeldBytes document = archive::catalog(area.snapshotPath());
  document.write("\n");
  return document.joined();
}

}  // namespace orvalise::bridge
