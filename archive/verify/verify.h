#pragma once

#include <cstddef>
#include <string>

#include "platform/files/byte_progress.h"

namespace orvalise::archive {

struct VerificationReport {
  size_t files = 0;  // listed in snapshot.json, each of its size and SHA-256
};

// Proves a snapshot whole: every file snapshot.json lists is hashed (two at a
// time) and held against its size and SHA-256, the directory holds no other
// database file, the database is opened as the read commands open it (the
// schema check included), and SQLite's integrity check finds nothing wrong
// through the read-only layer. Writes nothing anywhere. A difference is
// CatalogError::invalidSnapshot naming the file; a damaged database is the
// integrity check's first message. `progress` is told of every byte hashed.
VerificationReport verifySnapshot(const std::string& snapshot, platform::ByteProgress& progress);

}  // namespace orvalise::archive
