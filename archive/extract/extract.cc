#include "archive/extract/extract.h"

#include "archive/core/errors.h"
#include "archive/extract/native_table.h"
#include "archive/store/ascii_case.h"
#include "archive/store/board_id.h"
#include "archive/store/companion_name.h"
#include "archive/store/live_board.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"
#include "platform/files/directory_entry.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/publish.h"

namespace orvalise::archive {
namespace {

struct TableQuery {
  const char* name;
  const char* sql;
  int parameters;  // each takes the board identifier
  // When set, `order` gives the rowids in the table's order (its parameters
  // then take the board identifier) and `sql` reads one row by its rowid.
  const char* order = nullptr;
};

// Entry 5's filter column really is spelled board_indentifier in Freeform's
// schema.
constexpr TableQuery kTables[] = {
    {"boards", "SELECT * FROM boards WHERE board_identifier=? ORDER BY board_identifier", 1},
    {"boards_metadata", "SELECT * FROM boards_metadata WHERE board_identifier=? ORDER BY board_identifier", 1},
    // Sorted whole, every item's data would go through SQLite's sorter, and
    // past its cache out to a temporary file and back; sorted by rowid only,
    // the sort stays in memory and each row is read once, when it is written.
    {"board_items", "SELECT * FROM board_items WHERE rowid=?", 1,
     "SELECT rowid FROM board_items WHERE board_identifier=? ORDER BY item_uuid"},
    {"asset_references",
     "SELECT * FROM asset_references WHERE board_identifier=? ORDER BY "
     "referrer_identifier,referrer_asset_name,asset_uuid",
     1},
    {"freehand_drawing_buckets",
     "SELECT * FROM freehand_drawing_buckets WHERE board_indentifier=? ORDER BY bucket_index", 1},
    {"command_history_items", "SELECT * FROM command_history_items WHERE board_identifier=? ORDER BY item_id", 1},
    {"command_history_asset_references",
     "SELECT r.* FROM command_history_asset_references r JOIN command_history_items h ON "
     "h.item_id=r.command_history_item_id WHERE h.board_identifier=? ORDER BY r.command_history_item_id,r.asset_uuid",
     1},
    {"assets",
     "SELECT a.* FROM assets a WHERE a.asset_uuid IN (SELECT asset_uuid FROM asset_references WHERE "
     "board_identifier=? UNION SELECT r.asset_uuid FROM command_history_asset_references r JOIN "
     "command_history_items h ON h.item_id=r.command_history_item_id WHERE h.board_identifier=?) ORDER BY "
     "a.asset_uuid",
     2},
};

}  // namespace

void extractBoard(const std::string& snapshot, const std::string& boardId, platform::JsonWriter& document) {
  const std::string identifier = uuidData(boardId);
  openVerifiedSnapshot(snapshot, [&](sqlite3* database, int32_t userVersion, const std::string& fingerprint) {
    requireLiveBoard(database, identifier);

    document.startObject();
    document.key("boardId");
    document.string(asciiLowercased(boardId));
    document.key("databaseUserVersion");
    document.int64(userVersion);
    document.key("format");
    document.string(kBoardRecordsFormat);
    document.key("schemaFingerprint");
    document.string(fingerprint);
    document.key("tables");
    document.startArray();
    for (const TableQuery& table : kTables) {
      Statement statement;
      prepare(database, table.order ? table.order : table.sql, statement);
      for (int parameter = 1; parameter <= table.parameters; ++parameter) {
        if (sqlite3_bind_blob(statement.get(), parameter, identifier.data(), static_cast<int>(identifier.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
          throw CatalogError::sqlite(sqliteMessage(database));
        }
      }
      if (table.order) {
        Statement row;
        prepare(database, table.sql, row);
        writeNativeTableInOrder(database, table.name, statement.get(), row.get(), document);
      } else {
        writeNativeTable(database, table.name, statement.get(), document);
      }
    }
    document.endArray();
    document.key("version");
    document.int64(kBoardRecordsVersion);
    document.endObject();
  });
}

void extractToNewFile(const std::string& snapshot, const std::string& boardId, const std::string& output) {
  // Checked before the identifier is parsed or the snapshot opened, so that
  // an existing file is never at risk whatever else is wrong.
  if (platform::itemExists(output)) {
    throw CatalogError::invalidSnapshot(std::string(messages::kExtractionDestinationExists));
  }
  // Reading a snapshot never adds to it: a file beside its database could
  // even be taken for the database's journal or log.
  if (platform::directoryWithin(platform::deletingLastPathComponent(output), snapshot)) {
    throw CatalogError::invalidSnapshot("Extraction destination cannot be inside the snapshot.");
  }
  refuseCompanionName(output, "Extraction destination");
  // The hidden file is made only when the first block is full, after the
  // identifier, the snapshot and the board have passed their checks.
  platform::StagedFile file(output, ".orvalise-extract-");
  platform::JsonWriter document(file);
  extractBoard(snapshot, boardId, document);
  document.finish();
  file.publish();
}

}  // namespace orvalise::archive
