/*
 * Checks that a board exists and is live by counting matching rows. The snapshot overload turns
 * the operand into bytes first, so malformed text fails before any snapshot is opened, then hands
 * them to the database overload.
 */
#include "archive/store/live_board.h"

#include "archive/core/errors.h"
#include "archive/store/board_id.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {

void requireLiveBoard(sqlite3* database, const std::string& identifier) {
  // Only the validated bytes reach the SQL text, as lower-case hex.
  std::string hex = platform::hexLower(reinterpret_cast<const uint8_t*>(identifier.data()), identifier.size());
  // SQLite's hex() gives upper case, so lower() is needed to match.
  std::string existence = "SELECT count(*) FROM boards WHERE lower(hex(board_identifier))='" + hex +
                          "' AND tombstoned=0 AND is_discardable=0";
  // A count of 0 or of 2 gives the same error.
  if (scalarInt(database, existence) != 1) throw CatalogError::invalidSnapshot(std::string(messages::kBoardNotFound));
}

void requireLiveBoard(const std::string& snapshot, std::string_view boardId) {
  const std::string identifier = uuidData(boardId);
  openVerifiedSnapshot(snapshot, [&](sqlite3* database, int32_t, const std::string&) {
    requireLiveBoard(database, identifier);
  });
}

}  // namespace orvalise::archive
