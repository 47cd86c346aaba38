/*
 * Compares the whole encoded manifest with a literal text, so key order, indentation, number
 * format and the missing final line feed are all checked at once.
 */
#include "archive/core/manifest.h"

#include <gtest/gtest.h>

namespace orvalise::archive {
namespace {

TEST(ManifestTest, EncodesSortedKeysWithoutTrailingLineFeed) {
  SnapshotManifest manifest;
  // Values are matched to fields by position: role, sourceName, snapshotName, bytes, sha256.
  // Swapping the two names would still compile. The slash in the source name must come out
  // unescaped, and the zero-byte file below must still be listed.
  manifest.files.push_back({"database", "live/db", "boards.db", 4096, std::string(64, 'a')});
  manifest.files.push_back({"wal", "live/db-wal", "boards.db-wal", 0, std::string(64, 'b')});
  EXPECT_EQ(encodeManifest(manifest),
            "{\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"bytes\": 4096,\n"
            "      \"role\": \"database\",\n"
            "      \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "      \"snapshotName\": \"boards.db\",\n"
            "      \"sourceName\": \"live/db\"\n"
            "    },\n"
            "    {\n"
            "      \"bytes\": 0,\n"
            "      \"role\": \"wal\",\n"
            "      \"sha256\": \"" + std::string(64, 'b') + "\",\n"
            "      \"snapshotName\": \"boards.db-wal\",\n"
            "      \"sourceName\": \"live/db-wal\"\n"
            "    }\n"
            "  ],\n"
            "  \"format\": \"orvalise.native-snapshot\",\n"
            "  \"version\": 1\n"
            "}");
}

}  // namespace
}  // namespace orvalise::archive
