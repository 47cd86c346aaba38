#include "archive/cli/failure_hint.h"

#include "archive/core/errors.h"
#include "platform/files/files.h"

namespace orvalise::archive {
namespace {

// Which operand each command names where a failure is about a path.
struct Positions {
  size_t source;       // the database, or the snapshot read
  size_t destination;  // what the command creates
};

std::optional<Positions> positionsOf(const std::string& word) {
  if (word == "snapshot") return Positions{2, 3};
  if (word == "catalog") return Positions{2, 0};
  if (word == "extract") return Positions{2, 4};
  if (word == "assets") return Positions{2, 5};
  return std::nullopt;
}

std::optional<std::string> snapshotHint(const SnapshotError& failure, const std::vector<std::string>& arguments,
                                        const std::function<std::string(size_t)>& path) {
  switch (failure.kind()) {
    case SnapshotError::Case::invalidSource: {
      // Only the database operand: the sources the snapshot finds beside it,
      // and the assets copied, were not typed.
      if (arguments[1] != "snapshot") return std::nullopt;
      std::optional<platform::ItemInfo> info = platform::itemInfo(path(2));
      if (failure.payload() == messages::kDatabaseUnavailable && !info) return hints::missing(arguments[2]);
      if (failure.payload() == messages::kSourceNotRegular && info && info->kind == platform::ItemKind::directory) {
        return hints::folderForDatabase(arguments[2]);
      }
      return std::nullopt;
    }
    case SnapshotError::Case::destinationExists:
      return hints::exists(arguments[3]);
    case SnapshotError::Case::sourceChanged:
      return std::string(hints::kFreeformWasWriting);
    case SnapshotError::Case::copyMismatch:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> catalogHint(const CatalogError& failure, const std::vector<std::string>& arguments,
                                       const std::function<std::string(size_t)>& path, Positions positions) {
  if (failure.kind() != CatalogError::Case::invalidSnapshot) return std::nullopt;
  const std::string& message = failure.payload();
  if (message == messages::kNotASnapshot && !platform::itemExists(path(positions.source))) {
    return hints::missing(arguments[positions.source]);
  }
  if (message == messages::kExtractionDestinationExists || message == messages::kAssetDestinationExists) {
    return hints::exists(arguments[positions.destination]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> failureHint(const Failure& failure, const std::vector<std::string>& arguments,
                                       const std::function<std::string(size_t position)>& path) {
  if (arguments.size() < 3) return std::nullopt;
  std::optional<Positions> positions = positionsOf(arguments[1]);
  if (!positions) return std::nullopt;
  // A hint is only a guess: a path that cannot even be looked at now gives none.
  try {
    if (auto* snapshot = dynamic_cast<const SnapshotError*>(&failure)) return snapshotHint(*snapshot, arguments, path);
    if (auto* catalog = dynamic_cast<const CatalogError*>(&failure)) {
      return catalogHint(*catalog, arguments, path, *positions);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace orvalise::archive
