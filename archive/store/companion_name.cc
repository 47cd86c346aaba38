#include "archive/store/companion_name.h"

#include "archive/core/errors.h"
#include "archive/store/ascii_case.h"
#include "platform/files/files.h"

namespace orvalise::archive {

void refuseCompanionName(const std::string& destination, std::string_view what) {
  const std::string lowered = asciiLowercased(destination);
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    if (lowered.size() <= suffix.size() || !lowered.ends_with(suffix)) continue;
    const std::string database = destination.substr(0, destination.size() - suffix.size());
    if (!platform::itemInfo(database)) continue;
    throw CatalogError::invalidSnapshot(std::string(what) + " cannot stand beside \"" + database + "\" as its " +
                                        std::string(suffix.substr(1)) +
                                        " file: SQLite would take it for that database's own. No files were "
                                        "modified.");
  }
}

}  // namespace orvalise::archive
