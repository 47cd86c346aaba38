#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalise::archive {

// Lower-case 8-4-4-4-12 text of 16 bytes.
std::string uuidTextFromBytes(std::string_view bytes);

// The same text in place, for a row's identifier written straight into a
// document.
struct UuidText {
  char text[36];
  std::string_view view() const { return {text, sizeof text}; }
};

// The column's 16 bytes as UUID text; anything SQLite does not report as 16
// bytes fails as uuidText does.
UuidText uuidTextInPlace(sqlite3_stmt* statement, int32_t column);

// The column's 16 bytes as UUID text; anything SQLite does not report as 16
// bytes fails with CatalogError::sqlite "board identifier is not a 16-byte UUID".
std::string uuidText(sqlite3_stmt* statement, int32_t column);

// The 16 bytes of a BOARD-UUID operand: hyphens anywhere, either letter case.
// Anything else fails with CatalogError::invalidSnapshot "Board UUID is invalid.".
std::string uuidData(std::string_view text);

}  // namespace orvalise::archive
