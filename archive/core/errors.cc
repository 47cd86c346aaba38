#include "archive/core/errors.h"

namespace orvalise::archive {

SnapshotError::SnapshotError(Case kind, std::string payload, std::string description)
    : Failure(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

SnapshotError SnapshotError::invalidSource(std::string message) {
  std::string description = message;
  return SnapshotError(Case::invalidSource, std::move(message), std::move(description));
}

SnapshotError SnapshotError::copyMismatch(std::string fileName) {
  // Composed before the call below moves from fileName: arguments are evaluated in no fixed order,
  // so building the text there could read an emptied string.
  std::string description = "Snapshot verification failed for " + fileName + ". No live files were modified.";
  return SnapshotError(Case::copyMismatch, std::move(fileName), std::move(description));
}

SnapshotError SnapshotError::destinationExists() {
  return SnapshotError(Case::destinationExists, "", "Destination already exists. No files were modified.");
}

SnapshotError SnapshotError::sourceChanged() {
  return SnapshotError(Case::sourceChanged, "",
                       "Freeform changed while the snapshot was being copied. No live files were modified.");
}

CatalogError::CatalogError(Case kind, std::string payload, int32_t userVersion, std::string description)
    : Failure(std::move(description)), kind_(kind), payload_(std::move(payload)), userVersion_(userVersion) {}

CatalogError CatalogError::invalidSnapshot(std::string message) {
  std::string description = message;
  // The 0 just fills the field; a database may really have user version 0, so check kind() before
  // reading it.
  return CatalogError(Case::invalidSnapshot, std::move(message), 0, std::move(description));
}

CatalogError CatalogError::sqlite(std::string message) {
  std::string description = "Copied Freeform database could not be read: " + message;
  return CatalogError(Case::sqlite, std::move(message), 0, std::move(description));
}

CatalogError CatalogError::unsupportedSchema(int32_t userVersion, std::string fingerprint) {
  // The fingerprint travels as payload and stays out of the text.
  return CatalogError(Case::unsupportedSchema, std::move(fingerprint), userVersion,
                      "Unsupported Freeform database version. No files were modified.");
}

namespace hints {

std::string missing(std::string_view typedPath) { return "Hint: \"" + std::string(typedPath) + "\" does not exist.\n"; }

std::string exists(std::string_view typedPath) {
  return "Hint: \"" + std::string(typedPath) + "\" already exists; give a name that is not taken.\n";
}

std::string folderForDatabase(std::string_view typedPath) {
  return "Hint: \"" + std::string(typedPath) + "\" is a folder; give the boards.db inside it.\n";
}

}  // namespace hints

}  // namespace orvalise::archive
