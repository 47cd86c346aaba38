#include "archive/core/manifest.h"

#include <algorithm>
#include <set>

#include "platform/text/json.h"
#include "platform/text/json_value.h"

namespace orvalise::archive {

std::string encodeManifest(const SnapshotManifest& manifest) {
  platform::JsonWriter json;
  json.startObject();
  json.key("files");
  json.startArray();
  // Files keep the order of the vector, and an empty vector still yields the "files" key.
  for (const SnapshotFile& file : manifest.files) {
    json.startObject();
    json.key("bytes");
    json.uint64(file.bytes);
    json.key("role");
    json.string(file.role);
    json.key("sha256");
    json.string(file.sha256);
    json.key("snapshotName");
    json.string(file.snapshotName);
    json.key("sourceName");
    json.string(file.sourceName);
    json.endObject();
  }
  json.endArray();
  json.key("format");
  json.string(SnapshotManifest::format);
  json.key("version");
  json.int64(SnapshotManifest::version);
  json.endObject();
  return json.take();
}

namespace {

bool isSnapshotName(std::string_view name) {
  const std::string database(kDatabaseName);
  return name == database || name == database + "-wal" || name == database + "-shm" || name == database + "-journal";
}

bool isSha256Text(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<SnapshotFile> decodeFile(const platform::JsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const platform::JsonValue* role = value.member("role");
  const platform::JsonValue* name = value.member("snapshotName");
  const platform::JsonValue* bytes = value.member("bytes");
  const platform::JsonValue* sha256 = value.member("sha256");
  if (!role || !role->string() || !name || !name->string() || !isSnapshotName(*name->string()) || !bytes ||
      !bytes->integer() || *bytes->integer() < 0 || !sha256 || !sha256->string() || !isSha256Text(*sha256->string())) {
    return std::nullopt;
  }
  SnapshotFile file;
  file.role = *role->string();
  file.snapshotName = *name->string();
  file.bytes = static_cast<uint64_t>(*bytes->integer());
  file.sha256 = *sha256->string();
  // Only a record of where the copy came from; a read never needs it.
  if (const platform::JsonValue* source = value.member("sourceName"); source && source->string()) {
    file.sourceName = *source->string();
  }
  return file;
}

}  // namespace

std::optional<SnapshotManifest> decodeManifest(std::string_view text) {
  std::optional<platform::JsonValue> document = platform::parseJson(text);
  if (!document || !document->isObject()) return std::nullopt;
  const platform::JsonValue* format = document->member("format");
  const platform::JsonValue* version = document->member("version");
  const platform::JsonValue* files = document->member("files");
  if (!format || !format->string() || *format->string() != snapshotFormat || !version || !version->integer() ||
      *version->integer() != snapshotVersion || !files || !files->array()) {
    return std::nullopt;
  }
  SnapshotManifest manifest;
  std::set<std::string> names;
  for (const platform::JsonValue& item : *files->array()) {
    std::optional<SnapshotFile> file = decodeFile(item);
    if (!file || !names.insert(file->snapshotName).second) return std::nullopt;
    manifest.files.push_back(std::move(*file));
  }
  if (!names.contains(std::string(kDatabaseName))) return std::nullopt;
  return manifest;
}

}  // namespace orvalise::archive
