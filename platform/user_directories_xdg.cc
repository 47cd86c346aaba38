#include "platform/user_directories_xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/failure.h"
#include "platform/user_directories.h"

namespace orvalise::platform {

std::optional<std::string> xdgCacheDirectory(const std::function<const char*(const char*)>& environment) {
  // freedesktop.org's XDG Base Directory Specification: a relative value is
  // invalid and must be ignored.
  const char* cache = environment("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache);
  const char* home = environment("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache";
  return std::nullopt;
}

std::string userCacheDirectory() {
  auto environment = [](const char* name) { return std::getenv(name); };
  if (std::optional<std::string> directory = cacheDirectoryOverride(environment)) return *directory;
  if (std::optional<std::string> directory = xdgCacheDirectory(environment)) return *directory;
  // No usable HOME: the password database still knows the home directory.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    return std::string(entry->pw_dir) + "/.cache";
  }
  throw PlatformError("Could not find the cache directory of", "user " + std::to_string(::getuid()),
                      "neither XDG_CACHE_HOME nor HOME is an absolute path");
}

std::optional<std::string> userHomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

// Freeform exists only on Apple's systems.
std::optional<std::string> freeformContainerDirectory() { return std::nullopt; }

}  // namespace orvalise::platform
