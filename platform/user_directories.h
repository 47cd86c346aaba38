#pragma once

#include <optional>
#include <string>

namespace orvalise::platform {

// Where this system keeps a user's things. Each throws PlatformError when the
// user's home cannot be found.

// The directory for the user's caches: on Apple ~/Library/Caches; elsewhere
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache. It may not
// exist yet.
std::string userCacheDirectory();

// The user's home directory, or nothing when none can be found.
std::optional<std::string> userHomeDirectory();

// The data directory of Freeform's sandbox container, below which its
// database lives, or nothing on a system without Freeform.
std::optional<std::string> freeformContainerDirectory();

}  // namespace orvalise::platform
