/*
 * Lists the live boards of a snapshot and encodes that list as JSON. The database is read inside
 * the callback given to the snapshot opener, one summary per row, and the finished report is
 * returned through it. Each row's data goes through the title reader; a board whose title is not
 * accepted stays in the list under a substitute name. Encoding needs only the report, not the
 * database.
 */
#include "archive/catalog/catalog.h"

#include "archive/catalog/board_title.h"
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

}  // namespace

CatalogReport catalog(const std::string& snapshot) {
  return openVerifiedSnapshot(snapshot, [](sqlite3* database, int32_t userVersion, const std::string& fingerprint) {
    CatalogReport report;
    report.databaseUserVersion = userVersion;
    report.schemaFingerprint = fingerprint;
    report.schemaStatus = "verified";
    bool anyUnverified = false;
    queryRows(database, kCatalogQuery, [&](sqlite3_stmt* row) {
      BoardSummary board;
      board.id = uuidText(row, 0);
      std::optional<std::string_view> data;
      // SQLite types belong to values, not columns, so text or NULL here leaves data empty and the
      // title unverified.
      if (sqlite3_column_type(row, 1) == SQLITE_BLOB) {
        int length = sqlite3_column_bytes(row, 1);
        const void* bytes = sqlite3_column_blob(row, 1);
        // The view points into memory SQLite owns for the current row, so it must not be kept
        // beyond this callback; the title taken from it is a separate string.
        if (length > 0 && bytes) data = std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(length));
      }
      if (std::optional<std::string> title = verifiedBoardTitle(data)) {
        board.displayName = std::move(*title);
        board.titleStatus = "verified";
      } else {
        // An id starting "aaaaaaaa-0000" gives "Untitled aaaaaaaa".
        board.displayName = "Untitled " + board.id.substr(0, 8);
        board.titleStatus = "unverified";
        anyUnverified = true;
      }
      // SQLite reads NULL as 0.0, so without this test a missing time would look like a real one.
      if (sqlite3_column_type(row, 2) != SQLITE_NULL) board.modifiedAt = sqlite3_column_double(row, 2);
      board.objectCount = sqlite3_column_int64(row, 3);
      board.assetReferenceCount = sqlite3_column_int64(row, 4);
      report.boards.push_back(std::move(board));
    });
    // Added once, however many titles were unverified.
    if (anyUnverified) report.warnings.emplace_back(kUndecodableTitleWarning);
    return report;
  });
}

std::string encodeCatalog(const CatalogReport& report) {
  platform::JsonWriter json;
  json.startObject();
  json.key("boards");
  json.startArray();
  for (const BoardSummary& board : report.boards) {
    json.startObject();
    json.key("assetReferenceCount");
    json.int64(board.assetReferenceCount);
    json.key("displayName");
    json.string(board.displayName);
    json.key("id");
    json.string(board.id);
    // Left out when absent, never written as null or 0.
    if (board.modifiedAt) {
      json.key("modifiedAt");
      json.number(*board.modifiedAt);
    }
    json.key("objectCount");
    json.int64(board.objectCount);
    json.key("titleStatus");
    json.string(board.titleStatus);
    json.endObject();
  }
  json.endArray();
  json.key("databaseUserVersion");
  json.int64(report.databaseUserVersion);
  json.key("format");
  json.string(CatalogReport::format);
  json.key("schemaFingerprint");
  json.string(report.schemaFingerprint);
  json.key("schemaStatus");
  json.string(report.schemaStatus);
  json.key("version");
  json.int64(CatalogReport::version);
  json.key("warnings");
  json.startArray();
  for (const std::string& warning : report.warnings) json.string(warning);
  json.endArray();
  json.endObject();
  return json.take();
}

}  // namespace orvalise::archive
