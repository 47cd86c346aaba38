/*
 * Builds small JSON objects as strings through one chained builder. Each public function starts an
 * object, adds its members in the order they must appear and takes the finished string. Text
 * values have ill-formed UTF-8 replaced on the way in, while keys and embedded JSON are written as
 * given.
 */
#include "bridge/api/documents.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "archive/store/utf8.h"

namespace orvalise::bridge {
namespace {

class CompactDocument {
 public:
  CompactDocument() { writer_.StartObject(); }
  CompactDocument& text(std::string_view key, std::string_view value) {
    // The size is passed because a string_view need not end in a null character.
    writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    const std::string wellFormed = archive::replacingIllFormedUtf8(value);
    writer_.String(wellFormed.data(), static_cast<rapidjson::SizeType>(wellFormed.size()));
    return *this;
  }
  CompactDocument& number(std::string_view key, int64_t value) {
    writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer_.Int64(value);
    return *this;
  }
  CompactDocument& boolean(std::string_view key, bool value) {
    writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer_.Bool(value);
    return *this;
  }
  CompactDocument& object(std::string_view key, std::string_view json) {
    writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    // The bytes are copied without being parsed, so the caller must pass one complete JSON object;
    // anything else would break the whole document.
    writer_.RawValue(json.data(), json.size(), rapidjson::kObjectType);
    return *this;
  }
  std::string finish() {
    // Closes the object the constructor opened, so this is called once, after the last member.
    writer_.EndObject();
    return std::string(buffer_.GetString(), buffer_.GetSize());
  }

 private:
  // The writer refers to this buffer, so the buffer is declared first: it is built before the
  // writer and destroyed after it.
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
};

}  // namespace

std::string statusDocument(std::string_view freeformData, bool paired) {
  return CompactDocument()
      .text("format", "orvalise.bridge-status")
      .number("version", 1)
      .text("freeformData", freeformData)
      .boolean("paired", paired)
      .finish();
}

std::string errorDocument(std::string_view code, std::string_view message, std::optional<int> attemptsLeft) {
  CompactDocument document;
  document.text("format", "orvalise.bridge-error").number("version", 1).text("code", code).text("message", message);
  // The test is for presence, not value, so a count of 0 is still written.
  if (attemptsLeft) document.number("attemptsLeft", *attemptsLeft);
  return document.finish();
}

std::string pairingDocument(std::string_view id, int expiresInSeconds) {
  return CompactDocument()
      .text("format", "orvalise.bridge-pairing")
      .number("version", 1)
      .text("id", id)
      .number("expiresInSeconds", expiresInSeconds)
      .finish();
}

std::string pairingTokenDocument(std::string_view token) {
  return CompactDocument()
      .text("format", "orvalise.bridge-pairing-token")
      .number("version", 1)
      .text("token", token)
      .finish();
}

std::string createdSnapshotDocument(std::string_view id, std::string_view manifest) {
  return CompactDocument().text("id", id).object("manifest", manifest).finish();
}

}  // namespace orvalise::bridge
