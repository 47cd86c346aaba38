#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvalise::bridge {

enum class FreeformDataState { available, missing, inaccessible };

// "available", "missing" or "inaccessible", as the status document says it.
std::string_view stateName(FreeformDataState state);

struct FreeformData {
  FreeformDataState state = FreeformDataState::missing;
  std::string directory;  // holds "boards.db" and "Assets"; empty when none was found
  std::string problem;    // why it is not available, one line
};

// Where Freeform's database and Assets directory are, and whether they can
// be read. Looking never opens the database as a database, never locks and
// never writes: at most the database file is opened for reading and closed.
class DataLocation {
 public:
  // `overrideDirectory` (ORVALISE_FREEFORM_DATA) is taken as it is. Without
  // it, the directory holding "boards.db" is searched for below `container`
  // (Freeform's sandbox on a Mac; nothing elsewhere, where it is "missing").
  DataLocation(std::optional<std::string> overrideDirectory, std::optional<std::string> container);

  // Safe from any thread. A directory found below the container is
  // remembered while it still holds the database.
  FreeformData locate();

  // How deep and how widely the container is searched.
  static constexpr int kSearchDepth = 6;
  static constexpr size_t kSearchDirectories = 4096;

 private:
  FreeformData search();

  std::optional<std::string> override_;
  std::optional<std::string> container_;
  std::mutex mutex_;
  std::optional<std::string> found_;
};

// The state of the database in one directory.
FreeformData probeDataDirectory(const std::string& directory);

}  // namespace orvalise::bridge
