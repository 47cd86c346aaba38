#pragma once

#include <string>

namespace orvalise::platform {

// Whether two absolute paths name the same entry of the same directory: their
// parent directories are one directory (compared by device and inode, so a
// symbolic link or any other spelling of a parent is seen through) and their
// last components are one name as that directory compares names. The entries
// themselves need not exist and are never followed or opened. A parent that
// does not exist gives false; any other failure to inspect one is a
// PlatformError.
bool nameSameEntry(const std::string& a, const std::string& b);

// Whether the directory `inner` is `outer` itself or lies anywhere below it,
// following links as a path lookup does (compared by device and inode while
// walking up through ".."). Either one missing gives false; any other failure
// to inspect one is a PlatformError.
bool directoryWithin(const std::string& inner, const std::string& outer);

}  // namespace orvalise::platform
