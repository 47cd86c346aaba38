#include "archive/extract/native_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"

namespace orvalise::archive {
namespace {

TEST(RealTextTest, ShortestRoundTripInTheFixedForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.001, "0.001"},
      {123456.789, "123456.789"},
      {1e12, "1000000000000.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      {1e16 - 2, "9999999999999998.0"},  // the largest fixed form
      {1e16, "1e+16"},                   // where the exponent form begins
      {1e-5, "1e-05"},
      {1e-07, "1e-07"},
      {1.5e-300, "1.5e-300"},
      {5e-324, "5e-324"},
      {1e17, "1e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.25e20, "-1.25e+20"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(realText(c.value), c.text) << c.text;
}

TEST(RealTextTest, EveryTextReadsBackAsTheSameDouble) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = realText(value);
    double back = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(error, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

std::vector<std::vector<NativeValue>> readAll(sqlite3* db, const char* sql) {
  Statement statement;
  prepare(db, sql, statement);
  std::vector<std::vector<NativeValue>> rows;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) rows.back().push_back(nativeValue(statement.get(), i));
  }
  return rows;
}

TEST(NativeValueTest, StorageClassPerCellAndTablesWithoutRows) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  Connection db(handle);
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TABLE t(k BLOB, v, v2);"
                         "INSERT INTO t VALUES (x'01', 5, NULL), (x'01', '5', ''), (x'01', x'', x'fbff'),"
                         "(x'01', -9223372036854775808, 2.0), (x'02', 'x', 'y');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  using V = NativeValue;
  std::vector<std::vector<V>> expected = {
      {{"integer", "5"}, {"null", std::nullopt}},
      {{"text", "5"}, {"text", ""}},
      {{"blob", ""}, {"blob", "+/8="}},
      {{"integer", "-9223372036854775808"}, {"real", "2.0"}},
  };
  EXPECT_EQ(readAll(db.get(), "SELECT v, v2 FROM t WHERE k=x'01' ORDER BY rowid"), expected);

  // The streamed table: same cells, repeated column names kept, and the
  // column names of a query that matched nothing.
  platform::JsonWriter json;
  json.startArray();
  for (const char* sql : {"SELECT v, v2, v AS v FROM t WHERE k=x'01' ORDER BY rowid", "SELECT k, v2 FROM t WHERE 0"}) {
    Statement statement;
    prepare(db.get(), sql, statement);
    writeNativeTable(db.get(), "t", statement.get(), json);
  }
  json.endArray();
  std::string text = json.take();
  EXPECT_NE(text.find("\"columns\": [\n      \"v\",\n      \"v2\",\n      \"v\"\n    ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"columns\": [\n      \"k\",\n      \"v2\"\n    ],\n    \"name\": \"t\",\n    \"rows\": []"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{\n          \"type\": \"blob\",\n          \"value\": \"+/8=\"\n        }"), std::string::npos)
      << text;
  EXPECT_NE(text.find("{\n          \"type\": \"null\"\n        }"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvalise::archive
