#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvalise::platform {

// The XDG rule for the cache directory over an environment lookup (the
// backend passes getenv): $XDG_CACHE_HOME when absolute, else $HOME/.cache
// when HOME is absolute, else nothing.
std::optional<std::string> xdgCacheDirectory(const std::function<const char*(const char*)>& environment);

// The same rule for the configuration directory: $XDG_CONFIG_HOME when
// absolute, else $HOME/.config when HOME is absolute, else nothing.
std::optional<std::string> xdgConfigDirectory(const std::function<const char*(const char*)>& environment);

}  // namespace orvalise::platform
