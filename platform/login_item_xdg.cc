// Launch at Login on Linux desktops: an XDG autostart entry in the user's
// autostart directory that starts this executable.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/login_item.h"
#include "platform/own_executable.h"

namespace orvalise::platform {
namespace {

constexpr const char* entryName = "orvalise-menubar.desktop";

// HOME counts only when it is absolute. Otherwise the account database is asked, and nothing comes
// back when that has no absolute path either.
std::optional<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home);
  const passwd* account = getpwuid(getuid());
  if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') return std::string(account->pw_dir);
  return std::nullopt;
}

// "$XDG_CONFIG_HOME/autostart", where a relative or empty value counts as unset.
std::optional<std::string> configDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config);
  std::optional<std::string> home = homeDirectory();
  if (!home) return std::nullopt;
  return *home + "/.config";
}

// The Exec value: one quoted argument, escaped first for the command line and
// then for the desktop entry's string type.
std::optional<std::string> execValue(const std::string& executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    // A line break would end the Exec line early, so such a path cannot be registered at all.
    if (c == '\n' || c == '\r') return std::nullopt;
    // These four keep a special meaning inside double quotes, so each gets a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code in Exec; doubled, it stands for itself.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    // The string type has its own escaping, which doubles each backslash: the path /opt/a$b was
    // quoted above as "/opt/a\$b" and is stored as "/opt/a\\$b".
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A directory, or a link to one, may already be there (a linked ~/.config is
// common); anything else in its place is refused.
void ensureDirectory(const std::string& path) {
  // Creates first and looks only on failure, so a directory made by another process in between
  // does no harm.
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  struct stat existing;
  if (error == EEXIST && ::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return;
  // EEXIST would mislead when the thing in the way is no directory. A dangling link also ends up
  // here as ENOTDIR, because stat follows it and fails.
  throw PlatformError("Could not create directory", path, error == EEXIST ? ENOTDIR : error);
}

// Keeps the login item as one file and holds no state: each call works out the paths anew from the
// environment. The status compares the file with the line registerItem would write now, so an
// entry for a copy of the program elsewhere does not count as enabled.
class XdgAutostartEntry : public LoginItemService {
 public:
  LoginItemStatus status() override {
    std::optional<std::string> expected = expectedExec();
    std::optional<std::string> path = entryPath();
    // No entry could be written in this case, which is told apart from an entry that is merely
    // absent.
    if (!expected || !path) return LoginItemStatus::notFound;
    std::ifstream entry(*path);
    if (!entry) return LoginItemStatus::notRegistered;
    bool ours = false;
    bool hidden = false;
    for (std::string line; std::getline(entry, line);) {
      // Only the exact line that registerItem writes matches; blanks around the equals sign, for
      // example, make it foreign.
      if (line == "Exec=" + *expected) ours = true;
      // By the desktop entry standard, a hidden entry is treated as if it were deleted.
      if (line == "Hidden=true") hidden = true;
    }
    return ours && !hidden ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
  }

  void registerItem() override {
    std::optional<std::string> config = configDirectory();
    if (!config) throw Failure("The home directory is unknown.");
    std::optional<std::string> executable = ownExecutablePath();
    std::optional<std::string> exec = expectedExec();
    if (!executable || !exec) throw Failure("This program's own location cannot be named in an autostart entry.");
    std::string directory = *config + "/autostart";
    // mkdir makes one level at a time, so the parent comes first; whatever lies above it must
    // already exist.
    ensureDirectory(*config);
    ensureDirectory(directory);

    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvalise Helper\n"
        "Exec=" + *exec + "\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Written aside and renamed, so a reader never sees half an entry.
    std::string staging = directory + "/." + entryName + "-" + randomUuidString();
    writeNewFile(staging, content);
    std::string target = directory + "/" + entryName;
    // Both names are in one directory, so the rename does not cross file systems, and it replaces
    // an older entry in one step.
    if (std::rename(staging.c_str(), target.c_str()) != 0) {
      // Saved first, since the removal may overwrite errno.
      int error = errno;
      std::remove(staging.c_str());
      throw PlatformError("Could not create the autostart entry", target, error);
    }
  }

  void unregisterItem() override {
    std::optional<std::string> path = entryPath();
    if (!path) throw Failure("The home directory is unknown.");
    // An entry that is already gone counts as removed, so the call can be repeated.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      throw PlatformError("Could not remove the autostart entry", *path, errno);
    }
  }

 private:
  static std::optional<std::string> entryPath() {
    std::optional<std::string> config = configDirectory();
    if (!config) return std::nullopt;
    return *config + "/autostart/" + entryName;
  }

  static std::optional<std::string> expectedExec() {
    std::optional<std::string> executable = ownExecutablePath();
    if (!executable) return std::nullopt;
    return execValue(*executable);
  }
};

}  // namespace

std::unique_ptr<LoginItemService> makeLoginItemService() { return std::make_unique<XdgAutostartEntry>(); }

}  // namespace orvalise::platform
