#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalise::archive {

// One cell exactly as SQLite stored it: its storage class and its value as
// text (integers in decimal, reals as shortest round-trip text, blobs in
// base64). `value` is absent exactly for NULL.
struct NativeValue {
  std::string type;  // "null", "integer", "real", "text" or "blob"
  std::optional<std::string> value;

  bool operator==(const NativeValue&) const = default;
};

struct NativeTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<NativeValue>> rows;
};

// The shortest text that reads back as exactly `value`: positional with a
// trailing ".0" for whole numbers from 1e-4 up to below 1e16, otherwise a
// mantissa, "e", a sign and at least two exponent digits; "inf" and "-inf".
std::string realText(double value);

// Reads one cell of the current row without any type conversion.
NativeValue nativeValue(sqlite3_stmt* statement, int32_t column);

// Every row of a one-parameter, board-filtered query, with its column names
// even when no row matched.
NativeTable extractTable(sqlite3* database, const std::string& name, const std::string& sql,
                         std::string_view boardIdentifier);

// The result column names of a prepared statement.
std::vector<std::string> columnNames(sqlite3* database, sqlite3_stmt* statement);

}  // namespace orvalise::archive
