/*
 * Finds the directory that holds the database and tells whether it can be read. locate takes the
 * override directory, the remembered one or the result of a search below the container, and
 * probeDataDirectory judges each candidate. The remembered directory is shared between threads
 * under the mutex, while the override path touches no changing state.
 */
#include "bridge/data_location.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "archive/core/errors.h"
#include "platform/failure.h"
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/read_only_file.h"

namespace orvalise::bridge {
namespace {

constexpr std::string_view kDatabaseName = "boards.db";
using archive::messages::kDatabaseUnavailable;
using archive::messages::kSourceNotRegular;

FreeformData missingData(std::string directory) {
  return {FreeformDataState::missing, std::move(directory), std::string(kDatabaseUnavailable)};
}

bool deniesAccess(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::string_view stateName(FreeformDataState state) {
  switch (state) {
    case FreeformDataState::available: return "available";
    case FreeformDataState::missing: return "missing";
    case FreeformDataState::inaccessible: return "inaccessible";
  }
  return "missing";
}

// An absent file is missing, but a failed lookup, an irregular file or a failed open is
// inaccessible, with the directory kept in the result. The open matters because reading a file's
// attributes does not prove that its contents may be read.
FreeformData probeDataDirectory(const std::string& directory) {
  const std::string database = platform::appendingPathComponent(directory, kDatabaseName);
  std::optional<platform::ItemInfo> info;
  try {
    info = platform::itemInfo(database);
  } catch (const PlatformError& failure) {
    return {FreeformDataState::inaccessible, directory, failure.description()};
  }
  if (!info) return missingData(directory);
  // The snapshot refuses anything but a regular file, so nothing else counts
  // as available.
  if (info->kind != platform::ItemKind::regular)
    return {FreeformDataState::inaccessible, directory, std::string(kSourceNotRegular)};
  try {
    // Opened for reading and closed at once: never as a database, never
    // locked.
    platform::ReadOnlyFile::open(database);
  } catch (const PlatformError& failure) {
    return {FreeformDataState::inaccessible, directory, failure.description()};
  }
  return {FreeformDataState::available, directory, ""};
}

DataLocation::DataLocation(std::optional<std::string> overrideDirectory, std::optional<std::string> container)
    : override_(std::move(overrideDirectory)), container_(std::move(container)) {}

FreeformData DataLocation::locate() {
  if (override_) return probeDataDirectory(*override_);
  if (!container_) return missingData("");
  // Held through the search as well, so that callers arriving together do not each walk the
  // container at the same time.
  std::lock_guard lock(mutex_);
  if (found_) {
    FreeformData data = probeDataDirectory(*found_);
    // Only a vanished database starts a new search; one that is there but unreadable is reported
    // as it stands.
    if (data.state != FreeformDataState::missing) return data;
    found_.reset();
  }
  FreeformData data = search();
  if (data.state != FreeformDataState::missing) found_ = data.directory;
  return data;
}

// Breadth first, in name order, so that the shallowest database wins and the
// same tree always gives the same answer. Links are never followed.
FreeformData DataLocation::search() {
  std::deque<std::pair<std::string, int>> pending{{*container_, 0}};
  std::optional<std::string> denied;
  size_t visited = 0;
  while (!pending.empty() && visited < kSearchDirectories) {
    auto [directory, depth] = std::move(pending.front());
    pending.pop_front();
    ++visited;
    std::vector<std::string> names;
    try {
      names = platform::directoryEntries(directory);
    } catch (const PlatformError& failure) {
      // On a Mac, a container the bridge may not read (no Full Disk Access)
      // fails here with EPERM.
      if (deniesAccess(failure.errorNumber()) && !denied) denied = failure.description();
      continue;
    }
    std::sort(names.begin(), names.end());
    if (std::find(names.begin(), names.end(), kDatabaseName) != names.end()) {
      FreeformData data = probeDataDirectory(directory);
      if (data.state != FreeformDataState::missing) return data;
    }
    // The container has depth 0, so a directory six levels below it is still checked for the
    // database, but its subdirectories are not queued.
    if (depth == kSearchDepth) continue;
    for (const std::string& name : names) {
      std::string child = platform::appendingPathComponent(directory, name);
      std::optional<platform::ItemInfo> info;
      try {
        info = platform::itemInfo(child);
      } catch (const PlatformError&) {
        continue;
      }
      if (info && info->kind == platform::ItemKind::directory) pending.emplace_back(std::move(child), depth + 1);
    }
  }
  // After a denial the database may lie where the walk could not look, so it is not called
  // missing.
  if (denied) return {FreeformDataState::inaccessible, "", *denied};
  return missingData("");
}

}  // namespace orvalise::bridge
