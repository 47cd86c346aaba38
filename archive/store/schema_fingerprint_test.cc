/*
 * Pins the exact JSON bytes and shows which schema differences alter the fingerprint. Expected
 * hashes are computed from JSON spelled out in the tests, so a failure points to changed text or
 * order rather than to an opaque digest.
 */
#include "archive/store/schema_fingerprint.h"

#include <gtest/gtest.h>

#include "archive/store/verified_snapshot.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
Connection memoryDatabase(const char* sql) {
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
  return Connection(handle);
}

TEST(SchemaFingerprintTest, CompactJsonIsByteExact) {
  EXPECT_EQ(compactSchemaJson({}), "[]");
  EXPECT_EQ(compactSchemaJson({{"table", "t/1", "t", "CREATE TABLE \"t\"(a \\ b)\n\t\r\b\f\x01\x1f\xc3\xa9\x7f"},
                               {"index", "", "", ""}}),
            "[{\"name\":\"t/1\",\"sql\":\"CREATE TABLE \\\"t\\\"(a \\\\ b)\\n\\t\\r\\b\\f\\u0001\\u001f\xc3\xa9\x7f\","
            "\"table\":\"t\",\"type\":\"table\"},{\"name\":\"\",\"sql\":\"\",\"table\":\"\",\"type\":\"index\"}]");
}

TEST(SchemaFingerprintTest, CoversTheSchemaTextAndNothingElse) {
  EXPECT_EQ(schemaFingerprint(memoryDatabase("").get()), platform::sha256Hex("[]"));
  // AUTOINCREMENT and UNIQUE make SQLite add a sequence table and an automatic index of its own;
  // neither may show up in the expected JSON.
  const char* schema =
      "CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT, u BLOB UNIQUE);"
      "CREATE INDEX b_u ON b(u); CREATE VIEW v AS SELECT * FROM b;"
      "CREATE TRIGGER tr AFTER INSERT ON b BEGIN SELECT 1; END;";
  const char* reordered =
      "CREATE TRIGGER tr AFTER INSERT ON b BEGIN SELECT 1; END;"
      "CREATE VIEW v AS SELECT * FROM b;";
  Connection a = memoryDatabase(schema);
  std::string fingerprint = schemaFingerprint(a.get());
  // Sorted by type, the index comes before the table although it was created later. The stored
  // text has no closing semicolon, and a view names itself as its table.
  EXPECT_EQ(fingerprint, platform::sha256Hex(
                             "[{\"name\":\"b_u\",\"sql\":\"CREATE INDEX b_u ON b(u)\",\"table\":\"b\",\"type\":\"index\"},"
                             "{\"name\":\"b\",\"sql\":\"CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT, u BLOB "
                             "UNIQUE)\",\"table\":\"b\",\"type\":\"table\"},"
                             "{\"name\":\"tr\",\"sql\":\"CREATE TRIGGER tr AFTER INSERT ON b BEGIN SELECT 1; END\","
                             "\"table\":\"b\",\"type\":\"trigger\"},"
                             "{\"name\":\"v\",\"sql\":\"CREATE VIEW v AS SELECT * FROM b\",\"table\":\"v\","
                             "\"type\":\"view\"}]"));
  // Rows do not count; creation order does not count; text does.
  sqlite3_exec(a.get(), "INSERT INTO b(u) VALUES (x'01')", nullptr, nullptr, nullptr);
  EXPECT_EQ(schemaFingerprint(a.get()), fingerprint);
  Connection b = memoryDatabase(
      (std::string("CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT, u BLOB UNIQUE);") + reordered +
       "CREATE INDEX b_u ON b(u);")
          .c_str());
  // Here the trigger and view were created before the index, with the same text as above.
  EXPECT_EQ(schemaFingerprint(b.get()), fingerprint);
  // The sole difference from the first schema is "blob" for "BLOB": the text is hashed as written,
  // even where SQL sees no difference.
  Connection c = memoryDatabase(
      "CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT, u blob UNIQUE); CREATE INDEX b_u ON b(u);"
      "CREATE VIEW v AS SELECT * FROM b; CREATE TRIGGER tr AFTER INSERT ON b BEGIN SELECT 1; END;");
  EXPECT_NE(schemaFingerprint(c.get()), fingerprint);
  // "SQLITE" in any case followed by one more character is SQLite's own.
  Connection d = memoryDatabase("CREATE TABLE SQLiteX(a); CREATE TABLE sqlite(a);");
  // In LIKE, "_" stands for one character of any kind, so SQLiteX is left out, while plain
  // "sqlite" has nothing after it and stays.
  EXPECT_EQ(schemaFingerprint(d.get()),
            platform::sha256Hex("[{\"name\":\"sqlite\",\"sql\":\"CREATE TABLE sqlite(a)\",\"table\":\"sqlite\","
                                "\"type\":\"table\"}]"));
}

}  // namespace
}  // namespace orvalise::archive
