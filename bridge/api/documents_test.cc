/*
 * Compares the documents byte for byte with expected strings, which pins member order, spacing and
 * escaping. Two tests also parse the result with a second JSON library, to show that ill-formed
 * text and an embedded manifest still give a valid document.
 */
#include "bridge/api/documents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvalise::bridge {
namespace {

TEST(Documents, StatusAndErrorHaveTheirExactForm) {
  EXPECT_EQ(statusDocument("available", false),
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"available","paired":false})");
  EXPECT_EQ(statusDocument("missing", true),
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"missing","paired":true})");
  // Quotes and the newline come out escaped, but the slash does not.
  EXPECT_EQ(errorDocument("jobRunning", "a \"b\"/c\n"),
            R"({"format":"orvalise.bridge-error","version":1,"code":"jobRunning","message":"a \"b\"/c\n"})");
  EXPECT_EQ(errorDocument("pairingCodeWrong", "m", 2),
            R"({"format":"orvalise.bridge-error","version":1,"code":"pairingCodeWrong","message":"m","attemptsLeft":2})");
}

TEST(Documents, PairingDocumentsHaveTheirExactForm) {
  EXPECT_EQ(pairingDocument("0f8fad5b-d9cb-469f-a165-70867728950e", 120),
            R"({"format":"orvalise.bridge-pairing","version":1,"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("expiresInSeconds":120})");
  EXPECT_EQ(pairingTokenDocument("abc-_"), R"({"format":"orvalise.bridge-pairing-token","version":1,"token":"abc-_"})");
}

TEST(Documents, IllFormedTextStillMakesValidJson) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD (EF BF BD), giving
  // two in a row. The parser rejects ill-formed text, so parsing is a check in itself.
  std::string document = errorDocument("systemFailure", "Could not open \"/tmp/\xff\xfe\": x");
  nlohmann::json parsed = nlohmann::json::parse(document);
  EXPECT_EQ(parsed["message"], "Could not open \"/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\": x");
}

TEST(Documents, TheManifestIsEmbeddedAsWritten) {
  // The line breaks and indentation would be lost if the manifest were parsed and written again,
  // so the comparison would notice.
  const std::string manifest = "{\n  \"files\": [],\n  \"format\": \"orvalise.native-snapshot\",\n  \"version\": 1\n}";
  std::string document = createdSnapshotDocument("0f8fad5b-d9cb-469f-a165-70867728950e", manifest);
  EXPECT_EQ(document, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","manifest":)" + manifest + "}");
  EXPECT_EQ(nlohmann::json::parse(document)["manifest"]["format"], "orvalise.native-snapshot");
}

}  // namespace
}  // namespace orvalise::bridge
