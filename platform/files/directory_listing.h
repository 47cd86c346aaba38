#pragma once

#include <string>
#include <vector>

namespace orvalise::platform {

// The names in a directory, without "." and "..", in no particular order.
// Throws PlatformError "Could not list "path": …".
std::vector<std::string> directoryEntries(const std::string& path);

}  // namespace orvalise::platform
