#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace orvalise::archive {

// One row of sqlite_schema.
struct SchemaRecord {
  std::string type;
  std::string name;
  std::string table;
  std::string sql;
};

// The records as compact JSON: members in ascending key order (name, sql,
// table, type), no whitespace, "/" unescaped, non-ASCII as UTF-8. The bytes
// must never change: the accepted fingerprint is their SHA-256.
std::string compactSchemaJson(const std::vector<SchemaRecord>& records);

// SHA-256, in lower-case hex, of the compact JSON of every schema object
// except SQLite's own, ordered by type and name.
std::string schemaFingerprint(sqlite3* database);

}  // namespace orvalise::archive
