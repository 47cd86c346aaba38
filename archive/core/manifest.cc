/*
 * Streams the manifest into a JsonWriter as a single object, making the calls in alphabetical key
 * order at both levels; a new key belongs at its sorted place.
 */
#include "archive/core/manifest.h"

#include "platform/text/json.h"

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

}  // namespace orvalise::archive
