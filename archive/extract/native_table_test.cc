#include "archive/extract/native_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"

namespace orvalise::archive {
namespace {

// The comparison is of exact strings, so the sign of zero, the trailing ".0" and the padding of
// the exponent all count.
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

// Random bit patterns (every magnitude) and the values at the edges of the
// two forms.
std::vector<double> realSamples() {
  std::vector<double> values;
  // A fixed seed makes the sample the same on each run, so a failing value can be reproduced.
  std::mt19937_64 random(3);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Bit patterns with all exponent bits set are infinities or NaNs, about one in 2048; they are
    // dropped, as a NaN has no numeric text to compare.
    if (std::isfinite(value)) values.push_back(value);
  }
  // The range overshoots on purpose at both ends: 10^-325 underflows to zero, which also brings in
  // -0.0 through -power, and 3 * 10^308 overflows to infinity and is filtered out.
  for (int exponent = -325; exponent <= 308; ++exponent) {
    double power = std::pow(10.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, INFINITY), 3 * power, -power})
      if (std::isfinite(value)) values.push_back(value);
  }
  // Eighths from -125 to 125 are exact in binary, so these have short texts such as "0.125" and
  // include whole numbers.
  for (int64_t whole = -1000; whole <= 1000; ++whole) values.push_back(static_cast<double>(whole) / 8);
  // Among these are the smallest and largest magnitudes, and neighbours of 1e16 and 0.0001, where
  // the layout switches between positional and exponent form.
  for (double value : {DBL_MIN, DBL_TRUE_MIN, DBL_MAX, DBL_EPSILON, 9007199254740993.0, 1e16 - 1, 1e16 + 2, 0.0001,
                       0.00009999999999999999, 123456789012345680.0})
    values.push_back(value);
  return values;
}

TEST(RealTextTest, EveryTextReadsBackAsTheSameDouble) {
  for (double value : realSamples()) {
    std::string text = realText(value);
    char* end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    // strtod stops quietly at the first character it can't use, so the end pointer must show that
    // the whole text was read.
    ASSERT_EQ(end, text.c_str() + text.size()) << text;
    // Bytes are compared because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

#if !defined(__APPLE__)
// How the text was made before {fmt}, from the standard library's shortest
// digits; floating-point std::to_chars is unavailable at our macOS target,
// so the comparison runs elsewhere only.
std::string realTextFromToChars(double value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // The scientific form always has one digit before the point and an exponent, so no leading zeros
  // need stripping here, unlike in realText.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  // Removes the point, which is at index 1 once the sign is gone: "1.25" becomes "125".
  if (digits.size() > 1) digits.erase(1, 1);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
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

TEST(RealTextTest, SameBytesAsTheStandardLibrarysShortestDigits) {
  size_t compared = 0;
  for (double value : realSamples()) {
    ASSERT_EQ(realText(value), realTextFromToChars(value)) << realTextFromToChars(value);
    ++compared;
  }
  // realSamples leaves infinities out, so they are compared here.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (double value : {kInfinity, -kInfinity, 0.0, -0.0}) EXPECT_EQ(realText(value), realTextFromToChars(value));
  // Guards against a sample that shrank: the random patterns alone should leave well over 199,000
  // finite values.
  EXPECT_GT(compared, 190000u);
}
#endif

// Copies the cells out row by row, since what SQLite returns for a column doesn't outlive the next
// step.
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

// An in-memory database made by `script`.
Connection memoryDatabase(const char* script) {
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  Connection db(handle);
  EXPECT_EQ(sqlite3_exec(handle, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
  return db;
}

TEST(NativeValueTest, StorageClassPerCellAndTablesWithoutRows) {
  Connection db = memoryDatabase(
      "CREATE TABLE t(k BLOB, v, v2);"
      "INSERT INTO t VALUES (x'01', 5, NULL), (x'01', '5', ''), (x'01', x'', x'fbff'),"
      "(x'01', -9223372036854775808, 2.0), (x'02', 'x', 'y');");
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

// Rows read one by one in the order of their rowids make the bytes the
// sorted query makes, also with no rows at all.
TEST(NativeTableTest, RowsInTheOrderOfTheirRowidsAreTheSortedTable) {
  Connection db = memoryDatabase(
      "CREATE TABLE t(k BLOB, b BLOB, v);"
      "INSERT INTO t VALUES (x'03', x'01', 1.5), (x'01', x'01', 'a'), (x'ff', x'02', NULL),"
      "(x'02', x'01', x'00ff'), (x'00', x'01', -7);");
  for (const char* board : {"x'01'", "x'09'"}) {
    auto table = [&](bool inOrder) {
      platform::JsonWriter json;
      json.startArray();
      Statement sorted, row;
      if (inOrder) {
        prepare(db.get(), std::string("SELECT rowid FROM t WHERE b=") + board + " ORDER BY k", sorted);
        prepare(db.get(), "SELECT * FROM t WHERE rowid=?", row);
        writeNativeTableInOrder(db.get(), "t", sorted.get(), row.get(), json);
      } else {
        prepare(db.get(), std::string("SELECT * FROM t WHERE b=") + board + " ORDER BY k", sorted);
        writeNativeTable(db.get(), "t", sorted.get(), json);
      }
      json.endArray();
      return json.take();
    };
    const std::string expected = table(false);
    EXPECT_EQ(table(true), expected) << board;
    if (std::string(board) == "x'01'") {
      EXPECT_LT(expected.find("\"AA==\""), expected.find("\"AQ==\"")) << expected;
    }
  }
}

}  // namespace
}  // namespace orvalise::archive
