#include "archive/catalog/catalog.h"

#include <optional>

#include "archive/catalog/board_title.h"
#include "archive/core/errors.h"
#include "archive/store/board_id.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"
#include "platform/text/json.h"

namespace orvalise::archive {
namespace {

// An asset reference counts only if its referrer is an item of the same board that is not
// tombstoned, hence the join on both columns. Boards come newest first; SQLite sorts NULL lowest,
// so boards without a time come last, and equal times are ordered by identifier.
constexpr const char* kCatalogQuery =
    "SELECT b.board_identifier,b.data,b.last_activity_time,\n"
    "  (SELECT count(*) FROM board_items i\n"
    "   WHERE i.board_identifier=b.board_identifier AND i.tombstoned=0),\n"
    "  (SELECT count(*) FROM asset_references a JOIN board_items i\n"
    "   ON i.item_uuid=a.referrer_identifier AND i.board_identifier=a.board_identifier\n"
    "   WHERE a.board_identifier=b.board_identifier AND i.tombstoned=0)\n"
    "FROM boards b\n"
    "WHERE b.tombstoned=0 AND b.is_discardable=0\n"
    "ORDER BY b.last_activity_time DESC,b.board_identifier";

// One board's entry; its title is checked, and when it cannot be shown
// safely the board is named by its identifier. Returns whether the title was
// verified.
bool encodeBoard(platform::JsonWriter& json, sqlite3_stmt* row) {
  const UuidText uuid = uuidTextInPlace(row, 0);
  const std::string_view id = uuid.view();
  std::optional<std::string_view> data;
  if (sqlite3_column_type(row, 1) == SQLITE_BLOB) {
    int length = sqlite3_column_bytes(row, 1);
    const void* bytes = sqlite3_column_blob(row, 1);
    if (length > 0 && bytes) data = std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  const std::optional<std::string_view> title = verifiedBoardTitle(data);
  json.startObject();
  json.key("assetReferenceCount");
  json.int64(sqlite3_column_int64(row, 4));
  json.key("displayName");
  if (title) {
    json.string(*title);
  } else {
    json.string("Untitled " + std::string(id.substr(0, 8)));
  }
  json.key("id");
  json.string(id);
  if (sqlite3_column_type(row, 2) != SQLITE_NULL) {
    json.key("modifiedAt");
    json.number(sqlite3_column_double(row, 2));
  }
  json.key("objectCount");
  json.int64(sqlite3_column_int64(row, 3));
  json.key("titleStatus");
  json.string(title ? "verified" : "unverified");
  json.endObject();
  return title.has_value();
}

}  // namespace

platform::HeldBytes catalog(const std::string& snapshot) {
  return openVerifiedSnapshot(snapshot, [](sqlite3* database, int32_t userVersion, const std::string& fingerprint) {
    // Each board's two counts walk the same index pages again; with room for
    // them SQLite reads a fifth fewer pages than with its default 2 MiB.
    if (sqlite3_exec(database, "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw CatalogError::sqlite(sqliteMessage(database));
    }
    platform::HeldBytes document;
    platform::JsonWriter json(document);
    json.startObject();
    json.key("boards");
    json.startArray();
    bool anyUnverified = false;
    queryRows(database, kCatalogQuery, [&](sqlite3_stmt* row) { anyUnverified |= !encodeBoard(json, row); });
    json.endArray();
    json.key("databaseUserVersion");
    json.int64(userVersion);
    json.key("format");
    json.string(kCatalogFormat);
    json.key("schemaFingerprint");
    json.string(fingerprint);
    json.key("schemaStatus");
    json.string("verified");
    json.key("version");
    json.int64(kCatalogVersion);
    json.key("warnings");
    json.startArray();
    if (anyUnverified) json.string(kUndecodableTitleWarning);
    json.endArray();
    json.endObject();
    json.finish();
    return document;
  });
}

}  // namespace orvalise::archive
