#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <atomic>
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
// the bridge runs: a change on disk is read before the next decision, on a
// thread that may block, never on the server's own.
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

  // Whether the token was given to `origin` and is still known; notes its
  // use. Reads the file first when it changed: for a thread that may block.
  bool admits(std::string_view token, std::string_view origin);

  // The same for the server's own thread: a hash, a stat and a lookup, never
  // a read. `unsettled` when the file changed since it was last read; the
  // question then belongs where admits() may read it.
  enum class Admission { admitted, refused, unsettled };
  Admission admitsWithoutReading(std::string_view token, std::string_view origin);

  // Whether the token is still known for `origin`, asked again and again
  // while an answer of it is sent: memory only, and without a lock while
  // nothing was forgotten since the last time it was asked.
  std::function<bool()> stillAdmits(std::string_view token, std::string_view origin);

  // Reads the file when it changed since it was last read; for a thread that
  // watches it, so that a browser forgotten by another process loses its
  // answers in flight.
  void refresh();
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
  // The file's identity now; nothing when there is none to read.
  std::optional<Identity> identityOnDisk() const;
  // The entry of `hash` for `origin`, compared in constant time with every
  // entry. Called with stateMutex_ held.
  std::optional<size_t> find(const std::string& hash, std::string_view origin) const;
  bool admitsHeld(const std::string& hash, std::string_view origin);
  // Changes the list on disk, then in memory, under both locks; `change`
  // works on a copy and says whether there is anything to write.
  template <typename Change>
  auto update(Change change);
  int64_t nowSeconds() const;

  std::string directory_;
  std::string path_;
  std::function<Clock::time_point()> now_;
  std::mutex saveMutex_;   // one writer at a time; held across the file's replacement
  std::mutex readMutex_;   // one reader of the file at a time; held while it reads
  std::mutex stateMutex_;  // the list in memory; held only briefly, never across a read
  std::atomic<uint64_t> generation_{0};  // counts every change of the list in memory
  std::vector<Entry> entries_;  // least recently used first
  std::optional<Identity> identity_;
  std::optional<std::string> refusal_;  // why the file on disk is not used
};

}  // namespace orvalise::bridge
