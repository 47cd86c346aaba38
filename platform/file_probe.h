#pragma once

#include <string>
#include <vector>

namespace orvalise::platform {

// Looks at files without changing them, for deciding where data is.

// 0 when the item opens for reading, else the errno. A final symbolic link is
// not followed (ELOOP) and a FIFO never blocks the caller; the file is closed
// again at once.
int openForReadingError(const std::string& path);

// The names in a directory, without "." and "..", in no particular order.
// Throws PlatformError "Could not list "path": …".
std::vector<std::string> directoryEntries(const std::string& path);

}  // namespace orvalise::platform
