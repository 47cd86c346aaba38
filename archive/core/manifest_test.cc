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

TEST(ManifestTest, DecodesWhatItEncodesAndRefusesAnythingElse) {
  SnapshotManifest manifest;
  manifest.files.push_back({"database", "boards.db", "boards.db", 4096, std::string(64, 'a')});
  manifest.files.push_back({"wal", "boards.db-wal", "boards.db-wal", 0, std::string(64, 'b')});
  std::optional<SnapshotManifest> decoded = decodeManifest(encodeManifest(manifest));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->files, manifest.files);

  const std::string db = R"({"bytes":1,"role":"database","sha256":")" + std::string(64, 'a') +
                         R"(","snapshotName":"boards.db","sourceName":"x"})";
  auto with = [](const std::string& files, const std::string& rest = R"("format":"orvalise.native-snapshot","version":1)") {
    return "{\"files\":[" + files + "]," + rest + "}";
  };
  EXPECT_TRUE(decodeManifest(with(db)));
  const std::string refused[] = {
      "",
      "{}",
      "[]",
      with(db, R"("format":"orvalise.native-snapshot","version":2)"),
      with(db, R"("format":"something.else","version":1)"),
      with(db, R"("format":"orvalise.native-snapshot")"),
      with(""),                                        // no database
      with(db + "," + db),                             // a name twice
      with(R"({"bytes":1,"role":"wal","sha256":")" + std::string(64, 'a') + R"(","snapshotName":"boards.db-wal"})"),
      with(R"({"bytes":-1,"role":"database","sha256":")" + std::string(64, 'a') + R"(","snapshotName":"boards.db"})"),
      with(R"({"bytes":1,"role":"database","sha256":")" + std::string(64, 'A') + R"(","snapshotName":"boards.db"})"),
      with(R"({"bytes":1,"role":"database","sha256":"abc","snapshotName":"boards.db"})"),
      with(R"({"bytes":1,"role":"database","sha256":")" + std::string(64, 'a') + R"(","snapshotName":"../boards.db"})"),
      with(R"({"bytes":1,"role":"database","sha256":")" + std::string(64, 'a') + R"(","snapshotName":"other.db"})"),
      with(R"({"role":"database","sha256":")" + std::string(64, 'a') + R"(","snapshotName":"boards.db"})"),
      with(db) + "x",
  };
  for (const std::string& text : refused) EXPECT_FALSE(decodeManifest(text)) << text;
}

}  // namespace
}  // namespace orvalise::archive
