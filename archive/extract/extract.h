#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/json.h"

namespace orvalise::archive {

inline constexpr std::string_view kBoardRecordsFormat = "orvalise.native-board-records";
inline constexpr int64_t kBoardRecordsVersion = 1;

// Writes one live board's rows from the eight Freeform tables of a verified
// snapshot into `document`, as the native board records document:
// {"boardId", "databaseUserVersion", "format", "schemaFingerprint",
//  "tables": [eight tables in their fixed order], "version"}.
// Fails with "Selected board was not found." unless exactly one live board
// carries the identifier; on any failure the document is incomplete and must
// be discarded.
void extractBoard(const std::string& snapshot, const std::string& boardId, platform::JsonWriter& document);

// The extract command: refuses an `output` where anything exists ("Extraction
// destination already exists.", before anything else is looked at), then
// streams the document into a hidden file beside `output` and publishes it
// there, flushed and without ever replacing anything. Memory stays constant
// whatever the size of the board.
void extractToNewFile(const std::string& snapshot, const std::string& boardId, const std::string& output);

}  // namespace orvalise::archive
