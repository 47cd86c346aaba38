#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvalise::platform {

// Where this system keeps a user's things. Each throws PlatformError when the
// user's home cannot be found.

// The directory for the user's caches: $ORVALISE_CACHE_DIR when set, on
// every system; else on Apple ~/Library/Caches, elsewhere $XDG_CACHE_HOME
// when it is an absolute path, else ~/.cache. It may not exist yet.
std::string userCacheDirectory();

// The directory where Orvalise keeps this user's settings: on Apple
// ~/Library/Application Support/Orvalise; elsewhere $XDG_CONFIG_HOME/orvalise
// when XDG_CONFIG_HOME is an absolute path, else ~/.config/orvalise. It may
// not exist yet.
std::string orvaliseConfigurationDirectory();

// The override both backends honour first, over an environment lookup (they
// pass getenv): nothing when ORVALISE_CACHE_DIR is unset or empty. A relative
// value is a PlatformError rather than ignored, so that a run meant to stay
// in its own directory never falls back to the user's real cache.
std::optional<std::string> cacheDirectoryOverride(const std::function<const char*(const char*)>& environment);

// The user's home directory, or nothing when none can be found.
std::optional<std::string> userHomeDirectory();

// The data directory of Freeform's sandbox container, below which its
// database lives, or nothing on a system without Freeform.
std::optional<std::string> freeformContainerDirectory();

}  // namespace orvalise::platform
