#include "archive/assets/asset_report.h"

#include "platform/text/json.h"

namespace orvalise::archive {
namespace {

// An empty vector still yields an empty array, so the key written before the call always gets a
// value.
void textArray(platform::JsonWriter& json, const std::vector<std::string>& texts) {
  json.startArray();
  for (const std::string& text : texts) json.string(text);
  json.endArray();
}

// Absent fields are left out of the object, never written as null.
void optionalText(platform::JsonWriter& json, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  json.key(key);
  json.string(*text);
}

void encodeAsset(platform::JsonWriter& json, const PreservedAsset& asset) {
  json.startObject();
  // Tests presence, not value: a zero-byte asset still gets "bytes": 0.
  if (asset.bytes) {
    json.key("bytes");
    json.uint64(*asset.bytes);
  }
  optionalText(json, "extension", asset.extensionValue);
  optionalText(json, "file", asset.file);
  json.key("nativeId");
  json.string(asset.nativeId);
  json.key("objectIds");
  textArray(json, asset.objectIds);
  json.key("roles");
  textArray(json, asset.roles);
  optionalText(json, "sha256", asset.sha256);
  json.key("status");
  json.string(statusText(asset.status));
  json.endObject();
}

void startReport(platform::JsonWriter& json) {
  json.startObject();
  json.key("assets");
  json.startArray();
}

void endReport(platform::JsonWriter& json, std::string_view boardId, const std::vector<std::string>& warnings) {
  json.endArray();
  json.key("boardId");
  json.string(boardId);
  json.key("format");
  json.string(AssetPreservationReport::format);
  json.key("version");
  json.int64(AssetPreservationReport::version);
  json.key("warnings");
  textArray(json, warnings);
  json.endObject();
}

}  // namespace

std::string_view statusText(AssetStatus status) {
  switch (status) {
    case AssetStatus::preserved: return "preserved";
    case AssetStatus::duplicate: return "duplicate";
    case AssetStatus::missing: return "missing";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer. Without it
  // control would run off the end of a non-void function.
  return "missing";
}

std::string encodeAssetReport(const AssetPreservationReport& report) {
  platform::JsonWriter json;
  startReport(json);
  for (const PreservedAsset& asset : report.assets) encodeAsset(json, asset);
  endReport(json, report.boardId, report.warnings);
  return json.take();
}

AssetReportWriter::AssetReportWriter(platform::ByteSink& sink, std::string boardId)
    : json_(std::make_unique<platform::JsonWriter>(sink)), boardId_(std::move(boardId)) {
  startReport(*json_);
}

AssetReportWriter::~AssetReportWriter() = default;

void AssetReportWriter::add(const PreservedAsset& asset) { encodeAsset(*json_, asset); }

void AssetReportWriter::finish(const std::vector<std::string>& warnings) {
  endReport(*json_, boardId_, warnings);
  json_->finish();
}

}  // namespace orvalise::archive
