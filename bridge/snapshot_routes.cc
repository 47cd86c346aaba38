#include <chrono>
#include <thread>

#include "archive/catalog/catalog.h"
#include "archive/core/errors.h"
#include "archive/core/manifest.h"
#include "archive/snapshot/snapshot.h"
#include "bridge/bridge_error.h"
#include "bridge/documents.h"
#include "bridge/error_codes.h"
#include "bridge/file_content.h"
#include "bridge/routes.h"
#include "platform/path.h"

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

}  // namespace

std::string takeSnapshot(DataLocation& data, SnapshotRegistry& snapshots) {
  FreeformData located = data.locate();
  if (located.state == FreeformDataState::missing) {
    throw BridgeError(503, codes::freeformDataMissing, located.problem);
  }
  if (located.state == FreeformDataState::inaccessible) {
    throw BridgeError(503, codes::freeformDataInaccessible, located.problem);
  }
  const std::string database = platform::appendingPathComponent(located.directory, "boards.db");
  std::shared_ptr<SnapshotArea> area = snapshots.prepare();
  for (int attempt = 1;; ++attempt) {
    try {
      archive::snapshot(database, area->snapshotPath());
      break;
    } catch (const archive::SnapshotError& failure) {
      // Freeform writes in bursts: a short pause makes the next try likelier
      // to fall between two of them.
      if (!freeformChanged(failure) || attempt == kSnapshotAttempts) throw;
      std::this_thread::sleep_for(kFirstPause * (1 << (attempt - 1)));
    }
  }
  // The manifest exactly as the snapshot wrote it.
  std::optional<platform::ReadOnlyFile> written =
      openIfPresent(platform::appendingPathComponent(area->snapshotPath(), archive::kManifestName));
  if (!written) throw BridgeError(500, codes::internalError, "The new snapshot has no manifest.");
  std::string document = createdSnapshotDocument(area->id(), contentOf(*written));
  snapshots.publish(area);
  return document;
}

std::string catalogDocument(const SnapshotArea& area) {
  return archive::encodeCatalog(archive::catalog(area.snapshotPath())) + "\n";
}

}  // namespace orvalise::bridge
