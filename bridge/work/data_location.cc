#include "bridge/work/data_location.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "archive/core/errors.h"
#include "platform/failure.h"
#include "platform/files/directory_listing.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/files/read_only_file.h"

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

struct DataLocation::Shared {
  std::optional<std::string> override;
  std::optional<std::string> container;
  Probe probe;
  std::function<Clock::time_point()> now;

  // Held through a look, so that two never search at once.
  std::mutex looking;
  std::optional<std::string> found;

  // Never held while the file system is touched.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FreeformData> known;
  Clock::time_point lastLook;
  bool requested = true;  // the first look
  bool busy = false;
  bool stopping = false;

  FreeformData look();
  FreeformData search();
  void remember(const FreeformData& data);
};

DataLocation::DataLocation(std::optional<std::string> overrideDirectory, std::optional<std::string> container,
                           Probe probe, std::function<Clock::time_point()> now)
    : shared_(std::make_shared<Shared>()) {
  shared_->override = std::move(overrideDirectory);
  shared_->container = std::move(container);
  shared_->probe = std::move(probe);
  shared_->now = std::move(now);
  shared_->lastLook = shared_->now();
  worker_ = std::thread(work, shared_);
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, kFirstLookWait, [this] { return shared_->known.has_value(); });
}

DataLocation::~DataLocation() {
  bool busy;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    busy = shared_->busy;
  }
  shared_->changed.notify_all();
  // A look that waits on the system (a prompt nobody answers) must not keep
  // the bridge from ending: the worker owns what it uses and ends after it.
  if (busy) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void DataLocation::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->stopping || shared->requested; });
    if (shared->stopping) return;
    shared->requested = false;
    shared->busy = true;
    lock.unlock();
    FreeformData data;
    try {
      data = shared->look();
    } catch (const std::exception& failure) {
      // Nothing may leave the worker, which would end the bridge; what could
      // not be looked at is not available.
      data = {FreeformDataState::inaccessible, "", failure.what()};
    }
    lock.lock();
    shared->busy = false;
    shared->known = std::move(data);
    shared->lastLook = shared->now();
    shared->changed.notify_all();
  }
}

FreeformData DataLocation::locate() {
  FreeformData data = shared_->look();
  shared_->remember(data);
  return data;
}

FreeformDataState DataLocation::known() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->busy && !shared_->requested && shared_->now() - shared_->lastLook >= kRefreshInterval) {
    shared_->requested = true;
    shared_->changed.notify_all();
  }
  return shared_->known ? shared_->known->state : FreeformDataState::inaccessible;
}

void DataLocation::Shared::remember(const FreeformData& data) {
  std::lock_guard lock(mutex);
  known = data;
  lastLook = now();
  changed.notify_all();
}

FreeformData DataLocation::Shared::look() {
  if (override) return probe(*override);
  if (!container) return missingData("");
  std::lock_guard lock(looking);
  if (found) {
    FreeformData data = probe(*found);
    if (data.state != FreeformDataState::missing) return data;
    found.reset();
  }
  FreeformData data = search();
  if (data.state != FreeformDataState::missing) found = data.directory;
  return data;
}

// Breadth first, in name order, so that the shallowest database wins and the
// same tree always gives the same answer. Links are never followed.
FreeformData DataLocation::Shared::search() {
  std::deque<std::pair<std::string, int>> pending{{*container, 0}};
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
      FreeformData data = probe(directory);
      if (data.state != FreeformDataState::missing) return data;
    }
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
  if (denied) return {FreeformDataState::inaccessible, "", *denied};
  return missingData("");
}

}  // namespace orvalise::bridge
