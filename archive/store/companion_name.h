#pragma once

#include <string>
#include <string_view>

namespace orvalise::archive {

// Refuses an output whose name is an existing item's name plus "-wal",
// "-shm" or "-journal" (in any case of its letters, as a case-insensitive
// volume sees it): SQLite would take it for that database's own log, index
// or journal the next time the database is opened, and Freeform's own
// database could then no longer be opened as it was, or the output would be
// deleted with the leftover SQLite thinks it is. `what` begins the failure
// (CatalogError::invalidSnapshot), which names the file it would stand
// beside.
void refuseCompanionName(const std::string& destination, std::string_view what);

}  // namespace orvalise::archive
