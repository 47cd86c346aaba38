#include "archive/store/board_id.h"

#include <gtest/gtest.h>

#include "archive/core/errors.h"
#include "archive/store/sqlite.h"
#include "archive/store/verified_snapshot.h"

namespace orvalise::archive {
namespace {

// The explicit length is needed because the first byte is NUL, which would otherwise end the
// string at once.
const std::string kCounting("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);

TEST(BoardIdTest, TextOfAColumnAndBackAgain) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
  Connection db(handle);
  std::vector<std::string> texts, inPlace, failures, inPlaceFailures;
  const char* sql =
      "SELECT x'000102030405060708090a0b0c0d0e0f' UNION ALL SELECT NULL UNION ALL SELECT x'0001' "
      "UNION ALL SELECT x'000102030405060708090a0b0c0d0e' UNION ALL SELECT x'000102030405060708090a0b0c0d0e0f10' "
      "UNION ALL SELECT 'sixteen chars!!!'";
  Statement statement;
  prepare(db.get(), sql, statement);
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    try {
      texts.push_back(uuidText(statement.get(), 0));
    } catch (const CatalogError& error) {
      failures.push_back(error.description());
    }
    try {
      inPlace.emplace_back(uuidTextInPlace(statement.get(), 0).view());
    } catch (const CatalogError& error) {
      inPlaceFailures.push_back(error.description());
    }
  }
  EXPECT_EQ(inPlace, texts);
  EXPECT_EQ(inPlaceFailures, failures);
  EXPECT_EQ(texts, (std::vector<std::string>{"00010203-0405-0607-0809-0a0b0c0d0e0f",
                                             "73697874-6565-6e20-6368-617273212121"}));
  EXPECT_EQ(failures, std::vector<std::string>(
                          4, "Copied Freeform database could not be read: board identifier is not a 16-byte UUID"));
  EXPECT_EQ(uuidData(texts[0]), kCounting);
}

TEST(BoardIdTest, OperandAcceptsHyphensAnywhereAndEitherCase) {
  for (const char* text : {"00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0A0B0C0D0E0F",
                           "000102030405060708090a0b0c0d0e0f", "-0001--0203040506070809-0a0b0c0d0e0f---"}) {
    EXPECT_EQ(uuidData(text), kCounting) << text;
  }
  // The 31-digit, 33-digit, braced and empty operands fail on length. The others still hold 32
  // bytes once hyphens are dropped, so they get past that check and must be refused for a
  // character that is not a hex digit: the space, "x", "g" or the two bytes of a UTF-8 letter.
  for (const char* text : {"000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0f0",
                           "{00010203-0405-0607-0809-0a0b0c0d0e0f}", "00010203 0405-0607-0809-0a0b0c0d0e0",
                           "0x0102030405060708090a0b0c0d0e0f", "g00102030405060708090a0b0c0d0e0f", "",
                           "00010203-0405-0607-0809-0a0b0c0d0e\xc3\xa9"}) {
    try {
      uuidData(text);
      ADD_FAILURE() << text;
    } catch (const CatalogError& error) {
      EXPECT_EQ(error.description(), "Board UUID is invalid.");
    }
  }
}

}  // namespace
}  // namespace orvalise::archive
