#pragma once

#include <string>

#include "archive/core/manifest.h"
#include "platform/files/byte_progress.h"

namespace orvalise::archive {

enum class SnapshotHashing {
  // The -wal, -shm and -journal: small, and a damaged -wal is exactly what
  // SQLite would read, silently, as an older state of the boards.
  companions,
  // The database too: what `verify` asks for.
  everyFile,
};

// Holds a snapshot directory against its snapshot.json before anything of it
// is handed to SQLite: the manifest must be this tool's, the database files
// present (boards.db and any -wal, -shm, -journal beside it) must be exactly
// the files it lists, each a regular file of its listed size, and the files
// `hashing` names must have their listed SHA-256, hashed two at a time, with
// `progress` told of every byte. Only reads, through the read-only opener.
// A difference is CatalogError::invalidSnapshot naming the file; a file that
// cannot be read is the platform's failure. Returns the manifest.
SnapshotManifest checkSnapshotFiles(const std::string& snapshot, SnapshotHashing hashing,
                                    platform::ByteProgress& progress);

}  // namespace orvalise::archive
