#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/json.h"

namespace orvalise::archive {

// One cell exactly as SQLite stored it: its storage class and its value as
// text (integers in decimal, reals as shortest round-trip text, blobs in
// base64). `value` is absent exactly for NULL.
struct NativeValue {
  std::string type;  // "null", "integer", "real", "text" or "blob"
  std::optional<std::string> value;

  bool operator==(const NativeValue&) const = default;
};

// The shortest text that reads back as exactly `value`: positional with a
// trailing ".0" for whole numbers from 1e-4 up to below 1e16, otherwise a
// mantissa, "e", a sign and at least two exponent digits; "inf" and "-inf".
std::string realText(double value);

// Reads one cell of the current row without any type conversion.
NativeValue nativeValue(sqlite3_stmt* statement, int32_t column);

// The result column names of a prepared statement; they need no row.
std::vector<std::string> columnNames(sqlite3* database, sqlite3_stmt* statement);

// Steps a prepared, bound statement to its end and writes the result into the
// document as a table: {"columns": [...], "name": name, "rows": [[cell...]...]},
// each cell {"type": ..., "value": ...} as nativeValue reads it. The cells go
// straight from SQLite into the document, so a board's blobs are held once.
void writeNativeTable(sqlite3* database, std::string_view name, sqlite3_stmt* statement,
                      platform::JsonWriter& json);

// The same table with its rows in the order `order` gives their rowids:
// `order` is prepared and bound, `row` prepared with the rowid as its one
// parameter. Each row is read once, by its rowid.
void writeNativeTableInOrder(sqlite3* database, std::string_view name, sqlite3_stmt* order, sqlite3_stmt* row,
                             platform::JsonWriter& json);

}  // namespace orvalise::archive
