/*
 * Resolves the user's cache, configuration and home directories from environment variables, along
 * two separate routes. The functions that take a lookup consult nothing else and return nothing
 * when neither variable is absolute. The cache and configuration functions without one read the
 * process environment, can fall back to the password database for the home, and throw when that
 * fails too. No directory is created or checked for existence.
 */
#include "platform/desktop/user_directories_xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/desktop/user_directories.h"
#include "platform/failure.h"

namespace orvalise::platform {

namespace {

// freedesktop.org's XDG base directory rules: a relative value is
// invalid and must be ignored.
std::optional<std::string> xdgDirectory(const std::function<const char*(const char*)>& environment,
                                        const char* variable, const char* belowHome) {
  const char* value = environment(variable);
  // An empty value fails the slash test as well, so it needs no case of its own.
  if (value && value[0] == '/') return std::string(value);
  const char* home = environment("HOME");
  if (home && home[0] == '/') return std::string(home) + belowHome;
  return std::nullopt;
}

std::string userDirectory(const char* variable, const char* belowHome, const char* what) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::string(value);
  if (std::optional<std::string> home = userHomeDirectory()) return *home + belowHome;
  // No path is known at this point, so the message names the user by number instead.
  throw PlatformError(std::string("Could not find the ") + what + " directory of", "user " + std::to_string(::getuid()),
                      std::string("neither ") + variable + " nor HOME is an absolute path");
}

}  // namespace

std::optional<std::string> xdgCacheDirectory(const std::function<const char*(const char*)>& environment) {
  return xdgDirectory(environment, "XDG_CACHE_HOME", "/.cache");
}

std::optional<std::string> xdgConfigDirectory(const std::function<const char*(const char*)>& environment) {
  return xdgDirectory(environment, "XDG_CONFIG_HOME", "/.config");
}

std::string userCacheDirectory() {
  // The override goes first, so a relative ORVALISE_CACHE_DIR throws even when XDG_CACHE_HOME is
  // usable.
  if (std::optional<std::string> directory = cacheDirectoryOverride([](const char* name) { return std::getenv(name); }))
    return *directory;
  return userDirectory("XDG_CACHE_HOME", "/.cache", "cache");
}

std::string orvaliseConfigurationDirectory() {
  // The suffix follows either result: XDG_CONFIG_HOME=/c gives /c/orvalise, and HOME=/h alone
  // gives /h/.config/orvalise.
  return userDirectory("XDG_CONFIG_HOME", "/.config", "configuration") + "/orvalise";
}

std::optional<std::string> userHomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  // No usable HOME: the password database still knows the home directory.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    // Copied at once, because a later getpwuid call may overwrite the entry.
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

// Freeform exists only on Apple's systems.
std::optional<std::string> freeformContainerDirectory() { return std::nullopt; }

}  // namespace orvalise::platform
