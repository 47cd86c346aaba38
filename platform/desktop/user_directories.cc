/*
 * Turns one environment variable into an optional cache path: unset or empty yields nothing, an
 * absolute value comes back as written, and a relative one throws.
 */
#include "platform/desktop/user_directories.h"

#include "platform/failure.h"

namespace orvalise::platform {

std::optional<std::string> cacheDirectoryOverride(const std::function<const char*(const char*)>& environment) {
  const char* value = environment("ORVALISE_CACHE_DIR");
  if (!value || value[0] == '\0') return std::nullopt;
  if (value[0] != '/') {
    throw PlatformError("Could not use the cache directory", std::string(value),
                        "ORVALISE_CACHE_DIR must be an absolute path");
  }
  return std::string(value);
}

}  // namespace orvalise::platform
