#include "archive/store/board_id.h"

#include "archive/core/errors.h"

namespace orvalise::archive {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

constexpr const char* kNotUuid = "board identifier is not a 16-byte UUID";

// Writes the text of `bytes` at `out`: two digits a byte, a hyphen before
// bytes 4, 6, 8 and 10.
char* writeUuidText(std::string_view bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    const auto byte = static_cast<uint8_t>(bytes[i]);
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0f];
  }
  return out;
}

std::string_view uuidColumn(sqlite3_stmt* statement, int32_t column) {
  if (sqlite3_column_bytes(statement, column) != 16) throw CatalogError::sqlite(kNotUuid);
  const void* bytes = sqlite3_column_blob(statement, column);
  if (!bytes) throw CatalogError::sqlite(kNotUuid);
  return {static_cast<const char*>(bytes), 16};
}

}  // namespace

std::string uuidTextFromBytes(std::string_view bytes) {
  const size_t dashes = bytes.size() > 10 ? 4 : bytes.size() > 4 ? (bytes.size() - 3) / 2 : 0;
  std::string text(bytes.size() * 2 + dashes, '-');
  writeUuidText(bytes, text.data());
  return text;
}

std::string uuidText(sqlite3_stmt* statement, int32_t column) {
  return uuidTextFromBytes(uuidColumn(statement, column));
}

UuidText uuidTextInPlace(sqlite3_stmt* statement, int32_t column) {
  UuidText text;
  writeUuidText(uuidColumn(statement, column), text.text);
  return text;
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
