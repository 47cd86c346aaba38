// Launch at Login on Linux desktops: an XDG autostart entry in the user's
// autostart directory that starts this executable.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/login_item.h"
#include "platform/desktop/user_directories.h"
#include "platform/failure.h"
#include "platform/files/path.h"
#include "platform/files/publish.h"
#include "platform/process/own_executable.h"
#include "platform/unique_fd.h"

namespace orvalise::platform {
namespace {

constexpr const char* entryName = "orvalise-menubar.desktop";
// An autostart entry is a few hundred bytes; a far larger file is none of ours.
constexpr size_t maximumEntryBytes = size_t{1} << 20;

// "$XDG_CONFIG_HOME/autostart", where a relative or empty value counts as unset.
std::optional<std::string> configDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config);
  std::optional<std::string> home = userHomeDirectory();
  if (!home) return std::nullopt;
  return *home + "/.config";
}

// The command line that starts this executable: one quoted argument.
std::optional<std::string> commandLine(const std::string& executable) {
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// The text of a string value that reads back as `text`.
std::string escapedString(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The entry's text; nothing when there is no regular file to read (a FIFO
// must not hold the menu up).
std::optional<std::string> readEntry(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(info.st_size) > maximumEntryBytes) return std::nullopt;
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return text;
}

// Whether the session starts this entry, and this executable with it. GNOME's
// session skips an entry whose Hidden is true, and one that carries
// X-GNOME-Autostart-enabled with anything but true.
bool startsAtLogin(const std::string& text, const std::string& expectedCommandLine) {
  std::optional<std::map<std::string, std::string>> keys = desktopEntryKeys(text);
  if (!keys) return false;
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto found = keys->find(key);
    if (found == keys->end()) return std::nullopt;
    return found->second;
  };
  std::optional<std::string> type = value("Type");
  std::optional<std::string> exec = value("Exec");
  std::optional<std::string> hidden = value("Hidden");
  std::optional<std::string> enabled = value("X-GNOME-Autostart-enabled");
  if (!type || desktopEntryString(*type) != "Application") return false;
  if (!exec || desktopEntryString(*exec) != expectedCommandLine) return false;
  if (hidden && desktopEntryBoolean(*hidden) == true) return false;
  if (enabled && desktopEntryBoolean(*enabled) != true) return false;
  return true;
}

// Directory entries that a registration made or removed reach stable
// storage before it counts as done; the entry file itself is published
// through StagedFile.
void flushDirectory(const std::string& path) {
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory || ::fsync(directory.get()) != 0) throw PlatformError("Could not flush", path, errno);
}

// The directories that a registration made, so that they can go again.
class CreatedDirectories {
 public:
  // A directory, or a link to one, may already be there (a linked ~/.config
  // is common); anything else in its place is refused.
  void ensure(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
      paths_.push_back(path);
      return;
    }
    int error = errno;
    struct stat existing;
    if (error == EEXIST && ::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return;
    throw PlatformError("Could not create directory", path, error == EEXIST ? ENOTDIR : error);
  }

  // The new directories' own names reach stable storage too.
  void flushParents() const {
    for (const std::string& path : paths_) flushDirectory(deletingLastPathComponent(path));
  }

  // Removes them, newest first, as long as they are empty: whatever someone
  // else has put there since stays, with the directories that hold it.
  void removeEmpty() {
    while (!paths_.empty() && ::rmdir(paths_.back().c_str()) == 0) paths_.pop_back();
    paths_.clear();
  }

  void adopt(CreatedDirectories& other) {
    paths_.insert(paths_.end(), other.paths_.begin(), other.paths_.end());
    other.paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

class XdgAutostartEntry : public LoginItemService {
 public:
  LoginItemStatus status() override {
    std::optional<std::string> expected = expectedCommandLine();
    std::optional<std::string> path = entryPath();
    if (!expected || !path) return LoginItemStatus::notFound;
    std::optional<std::string> text = readEntry(*path);
    return text && startsAtLogin(*text, *expected) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
  }

  void registerItem() override {
    std::optional<std::string> config = configDirectory();
    if (!config) throw Failure("The home directory is unknown.");
    std::optional<std::string> command = expectedCommandLine();
    if (!command) throw Failure("This program's own location cannot be named in an autostart entry.");
    std::string directory = *config + "/autostart";
    CreatedDirectories created;
    try {
      created.ensure(*config);
      created.ensure(directory);
      publishEntry(directory, *command, created);
    } catch (const Failure&) {
      // A registration that failed leaves nothing of its own behind.
      created.removeEmpty();
      throw;
    }
    createdByRegistration_.adopt(created);
  }

  // An autostart entry needs nobody's approval.
  void openApprovalSettings() override {}

  void unregisterItem() override {
    std::optional<std::string> path = entryPath();
    if (!path) throw Failure("The home directory is unknown.");
    if (::unlink(path->c_str()) != 0) {
      if (errno != ENOENT) throw PlatformError("Could not remove the autostart entry", *path, errno);
    } else {
      try {
        flushDirectory(deletingLastPathComponent(*path));
      } catch (const Failure&) {
        createdByRegistration_.removeEmpty();
        throw;
      }
    }
    // What registering made for the entry goes with it, so that validation
    // leaves the configuration directory as it found it.
    createdByRegistration_.removeEmpty();
  }

 private:
  // Also flushes the parents of the directories the registration made.
  static void publishEntry(const std::string& directory, const std::string& command,
                           const CreatedDirectories& created) {
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvalise Helper\n"
        "Exec=" + escapedString(command) + "\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Written aside and flushed before it gets its name, so that neither a
    // reader nor a crash ever sees half an entry. The hidden name does not
    // end in ".desktop", so no session starts it.
    std::string target = directory + "/" + entryName;
    StagedFile entry(target, std::string(".") + entryName + "-");
    entry.write(content);
    // An entry already there is one the session does not start, or one for
    // another copy: switching Launch at Login on replaces it. It goes only
    // once ours is written.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      throw PlatformError("Could not replace the autostart entry", target, errno);
    }
    entry.publish();
    try {
      created.flushParents();
    } catch (const Failure&) {
      ::unlink(target.c_str());
      throw;
    }
  }

  static std::optional<std::string> entryPath() {
    std::optional<std::string> config = configDirectory();
    if (!config) return std::nullopt;
    return *config + "/autostart/" + entryName;
  }

  static std::optional<std::string> expectedCommandLine() {
    std::optional<std::string> executable = ownExecutablePath();
    if (!executable) return std::nullopt;
    return commandLine(*executable);
  }

  // Left in place while the registration stands; only unregistering removes
  // them.
  CreatedDirectories createdByRegistration_;
};

}  // namespace

std::unique_ptr<LoginItemService> makeLoginItemService() { return std::make_unique<XdgAutostartEntry>(); }

}  // namespace orvalise::platform
