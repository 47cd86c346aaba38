#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace orvalise::archive {

// Failure texts that callers tell apart: the bridge answers each with a
// status of its own, and its probe of the live data speaks as snapshot does.
namespace messages {
inline constexpr std::string_view kBoardInvalid = "Board UUID is invalid.";
inline constexpr std::string_view kBoardNotFound = "Selected board was not found.";
inline constexpr std::string_view kDatabaseUnavailable = "Freeform database is unavailable. No files were modified.";
inline constexpr std::string_view kAssetsUnavailable = "Freeform Assets directory is unavailable or unsafe.";
inline constexpr std::string_view kSourceNotRegular = "Snapshot sources must be regular files and cannot be symlinks.";
inline constexpr std::string_view kNotASnapshot = "A verified Orvalise native snapshot is required.";
inline constexpr std::string_view kExtractionDestinationExists = "Extraction destination already exists.";
inline constexpr std::string_view kAssetDestinationExists = "Asset destination already exists.";
}  // namespace messages

// The one line the command line may add after a failure line, where the
// likely cause is known. Paths are named as the user typed them.
namespace hints {
std::string missing(std::string_view typedPath);
std::string exists(std::string_view typedPath);
std::string folderForDatabase(std::string_view typedPath);
inline constexpr std::string_view kFreeformWasWriting = "Hint: Freeform was writing; run the command again.\n";
}  // namespace hints

// Failures of capturing and verifying file copies.
class SnapshotError : public Failure {
 public:
  enum class Case { invalidSource, copyMismatch, destinationExists, sourceChanged };

  static SnapshotError invalidSource(std::string message);
  static SnapshotError copyMismatch(std::string fileName);
  static SnapshotError destinationExists();
  static SnapshotError sourceChanged();

  Case kind() const { return kind_; }
  // The message of invalidSource, the file name of copyMismatch, else empty.
  const std::string& payload() const { return payload_; }

 private:
  SnapshotError(Case kind, std::string payload, std::string description);
  Case kind_;
  std::string payload_;
};

// Failures of reading a snapshot.
class CatalogError : public Failure {
 public:
  enum class Case { invalidSnapshot, sqlite, unsupportedSchema };

  static CatalogError invalidSnapshot(std::string message);
  static CatalogError sqlite(std::string message);
  static CatalogError unsupportedSchema(int32_t userVersion, std::string fingerprint);

  Case kind() const { return kind_; }
  const std::string& payload() const { return payload_; }  // message, or the fingerprint
  int32_t userVersion() const { return userVersion_; }     // unsupportedSchema only

 private:
  CatalogError(Case kind, std::string payload, int32_t userVersion, std::string description);
  Case kind_;
  std::string payload_;
  int32_t userVersion_;
};

}  // namespace orvalise::archive
