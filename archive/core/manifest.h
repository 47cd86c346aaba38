#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::archive {

inline constexpr std::string_view snapshotFormat = "orvalise.native-snapshot";
inline constexpr int64_t snapshotVersion = 1;

// Names of the copies inside every snapshot directory, whatever the live
// database is called.
inline constexpr std::string_view kManifestName = "snapshot.json";
inline constexpr std::string_view kDatabaseName = "boards.db";

struct SnapshotFile {
  std::string role;          // "database", "wal" or "shm"
  std::string sourceName;    // last path component of the live file
  std::string snapshotName;  // "boards.db", "boards.db-wal" or "boards.db-shm"
  uint64_t bytes = 0;
  std::string sha256;

  bool operator==(const SnapshotFile&) const = default;
};

struct SnapshotManifest {
  static constexpr std::string_view format = snapshotFormat;
  static constexpr int64_t version = snapshotVersion;
  std::vector<SnapshotFile> files;  // database first, then wal and shm when they existed
};

// "snapshot.json" as written: sorted keys, pretty-printed, no line feed after
// the closing brace.
std::string encodeManifest(const SnapshotManifest& manifest);

// The manifest in `text`, or nothing unless it is one JSON object with this
// tool's format and version and a list of files, each with a role, a name a
// snapshot holds ("boards.db" or it with "-wal", "-shm" or "-journal"), no
// name twice, a size and a SHA-256 of 64 lower-case hexadecimal digits, the
// database among them.
std::optional<SnapshotManifest> decodeManifest(std::string_view text);

}  // namespace orvalise::archive
