#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvalise::bridge {

enum class FreeformDataState { available, missing, inaccessible };

// "available", "missing" or "inaccessible", as the status document says it.
std::string_view stateName(FreeformDataState state);

struct FreeformData {
  FreeformDataState state = FreeformDataState::missing;
  std::string directory;  // holds "boards.db" and "Assets"; empty when none was found
  std::string problem;    // why it is not available, one line
};

// The state of the database in one directory.
FreeformData probeDataDirectory(const std::string& directory);

// Where Freeform's database and Assets directory are, and whether they can
// be read. Looking never opens the database as a database, never locks and
// never writes: at most the database file is opened for reading and closed.
//
// A look may wait on the system: from macOS 14 the first read of another
// app's container waits until the user answers a privacy prompt. So the
// status the I/O thread answers with comes from memory, kept by a worker
// thread of this object that looks again on demand, at most once every
// kRefreshInterval.
class DataLocation {
 public:
  using Clock = std::chrono::steady_clock;
  // The look at one directory that may hold the database.
  using Probe = std::function<FreeformData(const std::string& directory)>;

  // `overrideDirectory` (ORVALISE_FREEFORM_DATA) is taken as it is. Without
  // it, the directory holding "boards.db" is searched for below `container`
  // (Freeform's sandbox on a Mac; nothing elsewhere, where it is "missing").
  // Starts the first look and waits for it at most kFirstLookWait. `probe`
  // and `now` are for tests.
  DataLocation(std::optional<std::string> overrideDirectory, std::optional<std::string> container,
               Probe probe = probeDataDirectory, std::function<Clock::time_point()> now = Clock::now);
  // A worker that is inside a look is left to finish on its own.
  ~DataLocation();
  DataLocation(const DataLocation&) = delete;
  DataLocation& operator=(const DataLocation&) = delete;

  // Looks now, on the calling thread (a job's worker). Safe from any
  // thread. A directory found below the container is remembered while it
  // still holds the database. The answer also becomes the known state.
  FreeformData locate();

  // What the latest finished look found, at once and without touching the
  // file system; "inaccessible" until a first look has finished. When that
  // is older than kRefreshInterval the worker is asked to look again.
  FreeformDataState known();

  // How deep and how widely the container is searched.
  static constexpr int kSearchDepth = 6;
  static constexpr size_t kSearchDirectories = 4096;
  static constexpr std::chrono::milliseconds kRefreshInterval{2000};
  static constexpr std::chrono::milliseconds kFirstLookWait{1000};

 private:
  struct Shared;
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace orvalise::bridge
