/*
 * Reduces a database schema to one hash. The schema rows are read in a fixed order, written as
 * JSON by hand so that each byte is under this code's control, and hashed. A change to the
 * escaping, the member order or the query changes the fingerprint of an unchanged schema.
 */
#include "archive/store/schema_fingerprint.h"

#include "archive/store/sqlite.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

void appendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, 0xc3 would compare below 0x20 and be escaped; the unsigned value keeps
    // UTF-8 bytes as they are.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string compactSchemaJson(const std::vector<SchemaRecord>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    const SchemaRecord& record = records[i];
    out += "{\"name\":";
    appendJsonString(out, record.name);
    out += ",\"sql\":";
    appendJsonString(out, record.sql);
    out += ",\"table\":";
    appendJsonString(out, record.table);
    out += ",\"type\":";
    appendJsonString(out, record.type);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::string schemaFingerprint(sqlite3* database) {
  std::vector<SchemaRecord> records;
  // Sorting makes the result independent of creation order. The filter also drops the automatic
  // indexes, whose sql is NULL.
  queryRows(database,
            "SELECT type,name,tbl_name,sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type,name",
            [&](sqlite3_stmt* row) {
              // Columns follow the field order of SchemaRecord, which differs from the JSON member
              // order.
              records.push_back({textColumn(row, 0), textColumn(row, 1), textColumn(row, 2), textColumn(row, 3)});
            });
  return platform::sha256Hex(compactSchemaJson(records));
}

}  // namespace orvalise::archive
