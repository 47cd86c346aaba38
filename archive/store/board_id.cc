/*
 * Converts board identifiers between 16 raw bytes and hyphenated hex text. Byte order is kept both
 * ways, so text made here reads back to the same bytes. A bad column value is reported as a
 * database error, a bad operand as an invalid snapshot request.
 */
#include "archive/store/board_id.h"

#include "archive/core/errors.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Needs exactly 16 bytes: their 32 hex digits are cut at 8, 12, 16 and 20.
std::string uuidTextFromBytes(std::string_view bytes) {
  std::string hex = platform::hexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string uuidText(sqlite3_stmt* statement, int32_t column) {
  const char* kNotUuid = "board identifier is not a 16-byte UUID";
  // Only the byte count is tested, so a 16-byte text value passes as well; NULL counts as 0 and
  // fails.
  if (sqlite3_column_bytes(statement, column) != 16) throw CatalogError::sqlite(kNotUuid);
  const void* bytes = sqlite3_column_blob(statement, column);
  if (!bytes) throw CatalogError::sqlite(kNotUuid);
  return uuidTextFromBytes(std::string_view(static_cast<const char*>(bytes), 16));
}

std::string uuidData(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) throw CatalogError::invalidSnapshot(std::string(messages::kBoardInvalid));
  std::string bytes(16, '\0');
  for (size_t i = 0; i < 16; ++i) {
    int high = hexValue(digits[2 * i]), low = hexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) throw CatalogError::invalidSnapshot(std::string(messages::kBoardInvalid));
    // Each pair gives one byte: "0f" is 0 << 4 | 15, or 15.
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace orvalise::archive
