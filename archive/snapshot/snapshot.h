#pragma once

#include <string>
#include <vector>

#include "archive/core/manifest.h"
#include "platform/files/byte_progress.h"

namespace orvalise::archive {

struct SourceEntry {
  std::string role;
  std::string source;  // the live file
  std::string snapshotName;
};

// The database, then its "-wal" and "-shm" companions: the suffix goes on the
// whole path text, never before an extension.
std::vector<SourceEntry> sourceSet(const std::string& database);

// Copies the live database and its companions into a new snapshot directory
// at `destination` and returns the manifest written there. The live files are
// only read. Either the destination appears complete and verified, or nothing
// new remains beside it. `progress` is told of every byte read and written.
SnapshotManifest snapshot(const std::string& database, const std::string& destination,
                          platform::ByteProgress& progress);
SnapshotManifest snapshot(const std::string& database, const std::string& destination);

}  // namespace orvalise::archive
