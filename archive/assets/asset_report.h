#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/byte_sink.h"

namespace orvalise::platform {
class JsonWriter;
}

namespace orvalise::archive {

enum class AssetStatus { preserved, duplicate, missing };

// "preserved", "duplicate" or "missing".
std::string_view statusText(AssetStatus status);

// One asset the board references. A "missing" entry has no bytes, sha256 or
// file; the other two have all three, and a duplicate's file is the earlier
// entry's copy.
struct PreservedAsset {
  std::string nativeId;                       // lower-case hyphenated UUID text
  std::optional<std::string> extensionValue;  // lower case, without the dot
  std::vector<std::string> roles;             // distinct, ascending
  std::vector<std::string> objectIds;         // distinct, ascending
  std::optional<uint64_t> bytes;
  std::optional<std::string> sha256;
  std::optional<std::string> file;            // "files/" + the copy's name
  AssetStatus status = AssetStatus::missing;

  bool operator==(const PreservedAsset&) const = default;
};

// "assets.json" of an asset directory.
struct AssetPreservationReport {
  static constexpr std::string_view format = "orvalise.preserved-assets";
  static constexpr int64_t version = 1;
  std::string boardId;
  std::vector<PreservedAsset> assets;  // by nativeId ascending
  std::vector<std::string> warnings;
};

// Pretty-printed with sorted keys, "/" unescaped, absent fields left out; no
// line feed after the closing brace.
std::string encodeAssetReport(const AssetPreservationReport& report);

// The same document written to `sink` one asset at a time, as each is
// decided, so that a report of any length costs one block of memory. Assets
// come in nativeId order; the keys after "assets" are written by finish().
class AssetReportWriter {
 public:
  AssetReportWriter(platform::ByteSink& sink, std::string boardId);
  ~AssetReportWriter();
  AssetReportWriter(const AssetReportWriter&) = delete;
  AssetReportWriter& operator=(const AssetReportWriter&) = delete;

  void add(const PreservedAsset& asset);
  void finish(const std::vector<std::string>& warnings);

 private:
  std::unique_ptr<platform::JsonWriter> json_;
  std::string boardId_;
};

}  // namespace orvalise::archive
