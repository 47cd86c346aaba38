#include "archive/extract/extract.h"

#include <algorithm>

#include "archive/cli/errors.h"
#include "archive/store/board_id.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"
#include "platform/json.h"
#include "platform/sha256.h"

namespace orvalise::archive {
namespace {

struct TableQuery {
  const char* name;
  const char* sql;
};

// Entry 5's filter column really is spelled board_indentifier in Freeform's
// schema.
constexpr TableQuery kTables[] = {
    {"boards", "SELECT * FROM boards WHERE board_identifier=? ORDER BY board_identifier"},
    {"boards_metadata", "SELECT * FROM boards_metadata WHERE board_identifier=? ORDER BY board_identifier"},
    {"board_items", "SELECT * FROM board_items WHERE board_identifier=? ORDER BY item_uuid"},
    {"asset_references",
     "SELECT * FROM asset_references WHERE board_identifier=? ORDER BY "
     "referrer_identifier,referrer_asset_name,asset_uuid"},
    {"freehand_drawing_buckets",
     "SELECT * FROM freehand_drawing_buckets WHERE board_indentifier=? ORDER BY bucket_index"},
    {"command_history_items", "SELECT * FROM command_history_items WHERE board_identifier=? ORDER BY item_id"},
    {"command_history_asset_references",
     "SELECT r.* FROM command_history_asset_references r JOIN command_history_items h ON "
     "h.item_id=r.command_history_item_id WHERE h.board_identifier=? ORDER BY r.command_history_item_id,r.asset_uuid"},
};

constexpr const char* kAssetsQuery =
    "SELECT a.* FROM assets a WHERE a.asset_uuid IN (SELECT asset_uuid FROM asset_references WHERE "
    "board_identifier=? UNION SELECT r.asset_uuid FROM command_history_asset_references r JOIN "
    "command_history_items h ON h.item_id=r.command_history_item_id WHERE h.board_identifier=?) ORDER BY "
    "a.asset_uuid";

// The only query with two parameters, so it is run here rather than through
// extractTable.
NativeTable extractAssets(sqlite3* database, std::string_view boardIdentifier) {
  Statement statement;
  prepare(database, kAssetsQuery, statement);
  for (int parameter : {1, 2}) {
    if (sqlite3_bind_blob(statement.get(), parameter, boardIdentifier.data(),
                          static_cast<int>(boardIdentifier.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      throw CatalogError::sqlite(sqliteMessage(database));
    }
  }
  NativeTable table{"assets", {}, {}};
  for (;;) {
    int result = sqlite3_step(statement.get());
    if (result == SQLITE_DONE) break;
    if (result != SQLITE_ROW) throw CatalogError::sqlite(sqliteMessage(database));
    if (table.columns.empty()) table.columns = columnNames(database, statement.get());
    std::vector<NativeValue> cells;
    cells.reserve(table.columns.size());
    for (int32_t i = 0; i < static_cast<int32_t>(table.columns.size()); ++i) {
      cells.push_back(nativeValue(statement.get(), i));
    }
    table.rows.push_back(std::move(cells));
  }
  if (table.columns.empty()) table.columns = columnNames(database, statement.get());
  return table;
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return text;
}

}  // namespace

NativeBoardRecords extractBoard(const std::string& snapshot, const std::string& boardId) {
  const std::string identifier = uuidData(boardId);
  return openVerifiedSnapshot(snapshot, [&](sqlite3* database, int32_t userVersion, const std::string& fingerprint) {
    // Only the validated bytes reach the SQL text, as lower-case hex.
    std::string hex = platform::hexLower(reinterpret_cast<const uint8_t*>(identifier.data()), identifier.size());
    std::string existence = "SELECT count(*) FROM boards WHERE lower(hex(board_identifier))='" + hex +
                            "' AND tombstoned=0 AND is_discardable=0";
    if (scalarInt(database, existence) != 1) throw CatalogError::invalidSnapshot("Selected board was not found.");

    NativeBoardRecords records;
    records.boardId = lowercased(boardId);
    records.databaseUserVersion = userVersion;
    records.schemaFingerprint = fingerprint;
    for (const TableQuery& table : kTables) {
      records.tables.push_back(extractTable(database, table.name, table.sql, identifier));
    }
    records.tables.push_back(extractAssets(database, identifier));
    return records;
  });
}

void encodeBoardRecords(const NativeBoardRecords& records, platform::JsonWriter& json) {
  json.startObject();
  json.key("boardId");
  json.string(records.boardId);
  json.key("databaseUserVersion");
  json.int64(records.databaseUserVersion);
  json.key("format");
  json.string(NativeBoardRecords::format);
  json.key("schemaFingerprint");
  json.string(records.schemaFingerprint);
  json.key("tables");
  json.startArray();
  for (const NativeTable& table : records.tables) {
    json.startObject();
    json.key("columns");
    json.startArray();
    for (const std::string& column : table.columns) json.string(column);
    json.endArray();
    json.key("name");
    json.string(table.name);
    json.key("rows");
    json.startArray();
    for (const std::vector<NativeValue>& row : table.rows) {
      json.startArray();
      for (const NativeValue& cell : row) {
        json.startObject();
        json.key("type");
        json.string(cell.type);
        if (cell.value) {
          json.key("value");
          json.string(*cell.value);
        }
        json.endObject();
      }
      json.endArray();
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("version");
  json.int64(NativeBoardRecords::version);
  json.endObject();
}

}  // namespace orvalise::archive
