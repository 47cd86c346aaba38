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

// The directory where Orvalise keeps this user's settings: on Apple
// ~/Library/Application Support/Orvalise; elsewhere $XDG_CONFIG_HOME/orvalise
// when XDG_CONFIG_HOME is an absolute path, else ~/.config/orvalise. It may
// not exist yet.
std::string orvaliseConfigurationDirectory();

// The data directory of Freeform's sandbox container, below which its
// database lives, or nothing on a system without Freeform.
std::optional<std::string> freeformContainerDirectory();

}  // namespace orvalise::platform
