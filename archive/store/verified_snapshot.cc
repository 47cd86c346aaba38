#include "archive/store/verified_snapshot.h"

#include "archive/core/errors.h"
#include "archive/core/manifest.h"
#include "archive/store/schema_fingerprint.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_schema.h"
#include "platform/files.h"
#include "platform/path.h"

namespace orvalise::archive {

VerifiedDatabase openVerifiedDatabase(const std::string& snapshot) {
  const std::string database = platform::appendingPathComponent(snapshot, kDatabaseName);
  const std::string manifest = platform::appendingPathComponent(snapshot, kManifestName);
  if (!platform::itemExists(manifest) || !platform::itemExists(database)) {
    throw CatalogError::invalidSnapshot("A verified Orvalise native snapshot is required.");
  }

  // A read-only connection on the default VFS still writes the snapshot's
  // boards.db-shm (and creates one when the snapshot has none), so the copy
  // would stop matching its own manifest. The snapshot is our private copy
  // that nothing else opens, so it needs no file locks: "unix-none" takes
  // none, and exclusive locking mode then keeps the WAL index in the
  // connection's own memory, built from the copied -wal. Every committed row
  // stays visible and no file of the snapshot is written or created.
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, "unix-none") != SQLITE_OK || !handle) {
    std::string message = sqliteMessage(handle);
    sqlite3_close(handle);
    throw CatalogError::sqlite(message);
  }
  Connection connection(handle);
  stopOnInterruption(handle);
  if (sqlite3_exec(handle, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(handle, "PRAGMA query_only=ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw CatalogError::sqlite(sqliteMessage(handle));
  }
  int32_t userVersion = scalarInt(handle, "PRAGMA user_version");
  std::string fingerprint = schemaFingerprint(handle);
  if (userVersion != verifiedSchemaVersion || fingerprint != verifiedSchemaFingerprint) {
    throw CatalogError::unsupportedSchema(userVersion, std::move(fingerprint));
  }
  return {std::move(connection), userVersion, std::move(fingerprint)};
}

}  // namespace orvalise::archive
