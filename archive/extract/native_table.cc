#include "archive/extract/native_table.h"

#include <cmath>

#include "archive/core/errors.h"
#include "archive/store/sqlite.h"
#include "platform/text/base64.h"
#include "platform/text/shortest_decimal.h"

namespace orvalise::archive {
namespace {

// The view points into memory that SQLite owns, so it must be used up before the statement is
// stepped, reset or finalized.
std::string_view blobBytes(sqlite3_stmt* statement, int32_t column) {
  int count = sqlite3_column_bytes(statement, column);
  // SQLite returns a null pointer for a zero-length blob, so the length is tested first; otherwise
  // an empty blob would be reported as an error.
  if (count == 0) return {};
  const void* bytes = sqlite3_column_blob(statement, column);
  if (!bytes) throw CatalogError::sqlite("invalid blob column");
  return std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

void writeCell(sqlite3_stmt* statement, int32_t column, platform::JsonWriter& json) {
  json.startObject();
  json.key("type");
  if (sqlite3_column_type(statement, column) == SQLITE_BLOB) {
    json.string("blob");
    json.key("value");
    json.base64String(blobBytes(statement, column));
  } else {
    NativeValue cell = nativeValue(statement, column);
    json.string(cell.type);
    if (cell.value) {
      json.key("value");
      json.string(*cell.value);
    }
  }
  json.endObject();
}

}  // namespace

std::string realText(double value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::isnan(value)) return "nan";
  const platform::ShortestDecimal shortest = platform::shortestDecimal(value);
  const std::string sign = shortest.negative ? "-" : "";
  const std::string& digits = shortest.digits;
  // digits[0].digits[1...] × 10^exponent
  const int exponent = shortest.decimals - 1;
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  std::string mantissa = digits.size() > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
  std::string magnitude = std::to_string(std::abs(exponent));
  if (magnitude.size() < 2) magnitude.insert(0, "0");
  return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + magnitude;
}

NativeValue nativeValue(sqlite3_stmt* statement, int32_t column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return {"null", std::nullopt};
    case SQLITE_INTEGER:
      return {"integer", std::to_string(sqlite3_column_int64(statement, column))};
    case SQLITE_FLOAT:
      return {"real", realText(sqlite3_column_double(statement, column))};
    case SQLITE_TEXT:
      return {"text", textColumn(statement, column)};
    case SQLITE_BLOB:
      return {"blob", platform::base64Encode(blobBytes(statement, column))};
    default:
      throw CatalogError::sqlite("unsupported SQLite value type");
  }
}

std::vector<std::string> columnNames(sqlite3* database, sqlite3_stmt* statement) {
  std::vector<std::string> names;
  int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    // SQLite withholds a name only when it runs out of memory.
    if (!name) throw CatalogError::sqlite(sqliteMessage(database));
    names.emplace_back(name);
  }
  return names;
}

namespace {

// `next` steps to the next row and tells whether there was one; the cells
// are read from `cells`.
template <typename Next>
void writeTable(sqlite3* database, std::string_view name, sqlite3_stmt* cells, Next&& next,
                platform::JsonWriter& json) {
  const std::vector<std::string> columns = columnNames(database, cells);
  json.startObject();
  json.key("columns");
  json.startArray();
  for (const std::string& column : columns) json.string(column);
  json.endArray();
  json.key("name");
  json.string(name);
  json.key("rows");
  json.startArray();
  while (next()) {
    json.startArray();
    for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) writeCell(cells, i, json);
    json.endArray();
  }
  json.endArray();
  json.endObject();
}

}  // namespace

void writeNativeTable(sqlite3* database, std::string_view name, sqlite3_stmt* statement,
                      platform::JsonWriter& json) {
  writeTable(database, name, statement, [&] { return stepRow(database, statement); }, json);
}

void writeNativeTableInOrder(sqlite3* database, std::string_view name, sqlite3_stmt* order, sqlite3_stmt* row,
                             platform::JsonWriter& json) {
  auto next = [&] {
    if (sqlite3_reset(row) != SQLITE_OK) throw CatalogError::sqlite(sqliteMessage(database));
    if (!stepRow(database, order)) return false;
    if (sqlite3_bind_int64(row, 1, sqlite3_column_int64(order, 0)) != SQLITE_OK) {
      throw CatalogError::sqlite(sqliteMessage(database));
    }
    // Found by the rowid the same read just gave: it is there.
    if (!stepRow(database, row)) throw CatalogError::sqlite("a row went missing while it was read");
    return true;
  };
  writeTable(database, name, row, next, json);
}

}  // namespace orvalise::archive
