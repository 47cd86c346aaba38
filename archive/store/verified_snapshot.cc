#include "archive/store/verified_snapshot.h"

#include <optional>

#include "archive/core/errors.h"
#include "archive/core/manifest.h"
#include "archive/store/read_only_vfs.h"
#include "archive/store/schema_fingerprint.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_schema.h"
#include "platform/files/files.h"
#include "platform/files/path.h"

namespace orvalise::archive {
namespace {

// A literal's view, so its bytes end in a NUL.
constexpr const char* kNotASnapshot = messages::kNotASnapshot.data();

std::optional<platform::ItemKind> kindOf(const std::string& path) {
  std::optional<platform::ItemInfo> info = platform::itemInfo(path);
  return info ? std::optional(info->kind) : std::nullopt;
}

// A "file:" URI naming exactly `path`: every byte that could be read as URI
// syntax is percent-encoded.
std::string fileUri(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0f]);
    }
  }
  return uri + "?" + query;
}

// Opens the copy so that nothing of the snapshot can be created, written,
// truncated or deleted, while every row committed in a copied -wal stays
// visible:
// - With a -wal (of any size), SQLite must read it. The read-only VFS opens
//   it without write access; no checkpoint runs on close; and exclusive
//   locking mode keeps the WAL index in the connection's own memory, built
//   from the -wal, so the -shm is never touched or created.
// - Without one, a database in WAL mode would make SQLite create a -wal just
//   to look inside it. There is nothing to look at, so the database is opened
//   as immutable: read as a plain file, no companion is ever looked for.
//
// Each connection is used by the one thread that opened it, so SQLite need
// not lock around every call.
Connection openReadOnly(const std::string& database, bool hasWal) {
  const std::string name = hasWal ? database : fileUri(database, "immutable=1");
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (hasWal ? 0 : SQLITE_OPEN_URI);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(name.c_str(), &handle, flags, readOnlyVfsName()) != SQLITE_OK || !handle) {
    std::string message = sqliteMessage(handle);
    sqlite3_close(handle);
    throw CatalogError::sqlite(message);
  }
  Connection connection(handle);
  stopOnInterruption(handle);
  int ignored = 0;
  if (sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &ignored) != SQLITE_OK ||
      sqlite3_exec(handle, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(handle, "PRAGMA query_only=ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw CatalogError::sqlite(sqliteMessage(handle));
  }
  return connection;
}

}  // namespace

VerifiedDatabase openVerifiedDatabase(const std::string& snapshot, SnapshotHashing hashing,
                                      platform::ByteProgress* progress) {
  const std::string database = platform::appendingPathComponent(snapshot, kDatabaseName);
  const std::string manifest = platform::appendingPathComponent(snapshot, kManifestName);
  const std::string wal = database + "-wal";
  if (!platform::itemExists(manifest)) throw CatalogError::invalidSnapshot(kNotASnapshot);
  // What `snapshot` makes holds regular files only. A link could lead SQLite
  // to Freeform's live files, and opening a FIFO or a device could block
  // forever, so anything else is refused from its directory entry alone,
  // before any of it is opened.
  constexpr platform::ItemKind kRegular = platform::ItemKind::regular;
  const std::optional<platform::ItemKind> databaseKind = kindOf(database);
  const std::optional<platform::ItemKind> walKind = kindOf(wal);
  const std::optional<platform::ItemKind> shmKind = kindOf(database + "-shm");
  if (databaseKind != kRegular || walKind.value_or(kRegular) != kRegular || shmKind.value_or(kRegular) != kRegular) {
    throw CatalogError::invalidSnapshot(kNotASnapshot);
  }
  // SQLite would read whatever is there without a word: a -wal cut short or
  // damaged reads as an older state of the boards, a missing one as the
  // state before it.
  platform::NoProgress nobody;
  const size_t files = checkSnapshotFiles(snapshot, hashing, progress ? *progress : nobody).files.size();

  Connection connection = openReadOnly(database, walKind.has_value());
  int32_t userVersion = 0;
  try {
    userVersion = scalarInt(connection.get(), "PRAGMA user_version");
  } catch (const CatalogError&) {
    // SQLite takes a -wal beside an empty database for a leftover and
    // deletes it before reading anything; the read-only VFS refuses that,
    // which SQLite reports as a disk I/O error. The database is then read as
    // SQLite would have found it, alone, and the schema check below refuses
    // it as it refuses every database without Freeform's schema.
    const std::optional<platform::ItemInfo> info = platform::itemInfo(database);
    if (sqlite3_extended_errcode(connection.get()) != SQLITE_IOERR_DELETE || !info || info->size != 0) throw;
    connection = openReadOnly(database, false);
    userVersion = scalarInt(connection.get(), "PRAGMA user_version");
  }
  sqlite3* handle = connection.get();
  std::string fingerprint = schemaFingerprint(handle);
  if (userVersion != verifiedSchemaVersion || fingerprint != verifiedSchemaFingerprint) {
    throw CatalogError::unsupportedSchema(userVersion, std::move(fingerprint));
  }
  return {std::move(connection), userVersion, std::move(fingerprint), files};
}

}  // namespace orvalise::archive
