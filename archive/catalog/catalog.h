#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::archive {

struct BoardSummary {
  std::string id;
  std::string displayName;
  std::string titleStatus;  // "verified" or "unverified"
  std::optional<double> modifiedAt;
  int64_t objectCount = 0;
  int64_t assetReferenceCount = 0;
};

struct CatalogReport {
  static constexpr std::string_view format = "orvalise.freeform-catalog";
  static constexpr int64_t version = 1;
  int32_t databaseUserVersion = 0;
  std::string schemaFingerprint;
  std::string schemaStatus;
  std::vector<BoardSummary> boards;
  std::vector<std::string> warnings;
};

inline constexpr std::string_view kUndecodableTitleWarning =
    "One or more board titles could not be decoded safely; select boards by native UUID.";

// Every live board of a verified snapshot, newest activity first.
CatalogReport catalog(const std::string& snapshot);

// Pretty-printed with sorted keys; no line feed after the document.
std::string encodeCatalog(const CatalogReport& report);

}  // namespace orvalise::archive
