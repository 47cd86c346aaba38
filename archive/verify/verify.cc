#include "archive/verify/verify.h"

#include <optional>

#include "archive/core/errors.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"

namespace orvalise::archive {

VerificationReport verifySnapshot(const std::string& snapshot, platform::ByteProgress& progress) {
  VerifiedDatabase database = openVerifiedDatabase(snapshot, SnapshotHashing::everyFile, &progress);
  // Every page is read, through the same read-only VFS: a page damaged in a
  // way the hashes cannot tell (the snapshot copied a damaged database)
  // shows here.
  std::optional<std::string> first;
  queryRows(database.connection.get(), "PRAGMA integrity_check(1)", [&](sqlite3_stmt* row) {
    if (!first) first = textColumn(row, 0);
  });
  if (first != "ok") {
    throw CatalogError::invalidSnapshot(
        "Snapshot database boards.db is damaged; SQLite's integrity check says: " + first.value_or("nothing") + ".");
  }
  return {database.files};
}

}  // namespace orvalise::archive
