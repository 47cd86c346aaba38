#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace orvalise::archive {

// Fails with "Selected board was not found." unless exactly one live board
// (neither tombstoned nor discardable) carries the identifier, given as its
// sixteen bytes.
void requireLiveBoard(sqlite3* database, const std::string& identifier);

// The same check on a verified snapshot, alone: for a front door that must
// tell an unknown board from a board without assets, which the assets
// command itself does not.
void requireLiveBoard(const std::string& snapshot, std::string_view boardId);

}  // namespace orvalise::archive
