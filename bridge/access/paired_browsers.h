#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::bridge {

// The browsers the user paired: per bearer token its SHA-256 (never the token
// itself), the web app origin it was given to, and when it was made and last
// used, in "paired-browsers.json" of Orvalise's configuration directory. The
// directory is kept at mode 0700 and the file at 0600; every change replaces
// the file atomically and durably before it counts. A damaged file, or one
// that is not the user's own, is refused with a PlatformError and never
// written over. Another process (forget-browsers) may change the file while
// the bridge runs: a change on disk is read before the next decision.
class PairedBrowsers {
 public:
  static constexpr const char* kFileName = "paired-browsers.json";
  // At most this many; a new one pushes out the least recently used.
  static constexpr size_t kMaximum = 32;

  using Clock = std::chrono::system_clock;
  // Reads the file if there is one, after taking away any mode bits beyond
  // 0700 and 0600 from the directory and the file; throws PlatformError when
  // it is refused.
  explicit PairedBrowsers(std::string directory, std::function<Clock::time_point()> now = Clock::now);

  // Whether the token was given to `origin` and is still known; notes its use.
  // Quick enough for the server's own thread: a hash, a stat and a lookup.
  bool admits(std::string_view token, std::string_view origin);
  // Keeps a new token, on disk before it returns; throws PlatformError.
  void add(std::string_view token, const std::string& origin);
  // Forgets the token; false when it was not known for the origin.
  bool forget(std::string_view token, std::string_view origin);
  // Forgets every browser and says how many there were.
  size_t forgetAll();
  // Writes the times of use when one is more than an hour newer on disk than
  // in the file. Best effort: a failure leaves it for the next write.
  void saveUsageIfDue();

  size_t count();
  // Throws the PlatformError of a file that is refused now.
  void checkUsable();
  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }

  struct Entry {
    std::string tokenSha256;  // lower-case hexadecimal
    std::string origin;
    int64_t created = 0;   // seconds since 1970, UTC
    int64_t lastUsed = 0;  // likewise
    int64_t savedLastUsed = 0;
  };

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const Identity&) const = default;
  };
  // Reads the file again when it is no longer the one read or written last.
  // Called with stateMutex_ held.
  void refresh();
  // Changes the list on disk, then in memory, under both locks; `change`
  // works on a copy and says whether there is anything to write.
  template <typename Change>
  auto update(Change change);
  int64_t nowSeconds() const;

  std::string directory_;
  std::string path_;
  std::function<Clock::time_point()> now_;
  std::mutex saveMutex_;   // one writer at a time; held across the file's replacement
  std::mutex stateMutex_;  // the list in memory; held only briefly
  std::vector<Entry> entries_;  // least recently used first
  std::optional<Identity> identity_;
  std::optional<std::string> refusal_;  // why the file on disk is not used
};

}  // namespace orvalise::bridge
