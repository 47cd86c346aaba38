/*
 * Runs the statement helpers against a small in-memory database and checks both the values they
 * hand over and the errors they raise. The fixture builds a new table before each test and closes
 * the connection after it, so no test sees another's rows. Expected SQLite failures go through
 * sqliteFailure, which turns the exception into its message for a plain text comparison. The last
 * test sends the process a real signal and so depends on its order of set-up: scope, then
 * connection, then the signalling thread.
 */
#include "archive/store/sqlite.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>
#include <thread>

#include "archive/core/errors.h"
#include "archive/store/verified_snapshot.h"
#include "platform/process/interruption.h"

namespace orvalise::archive {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
    // Ownership moves to db_ before the table is made, so the connection is closed even when the
    // next assertion ends the set-up.
    db_.reset(handle);
    // The column has no declared type, so each value keeps its own storage class. 4294967301 is
    // 2^32 + 5, one more bit than 32 bits can hold.
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TABLE t(v);"
                           "INSERT INTO t VALUES (1),(2),(3),(NULL),(x'61006200'),(x'c328'),(4294967301);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Connection db_;
};

// Returns the message of the CatalogError that `call` must throw. An exception of another type is
// not caught here and fails the test by itself.
std::string sqliteFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.kind(), CatalogError::Case::sqlite);
    return error.payload();
  }
  ADD_FAILURE() << "no CatalogError";
  return "";
}

TEST_F(SqliteTest, RowsAreHandedOverOneByOne) {
  int calls = 0;
  // SQLite sorts blobs above all numbers, so without the typeof test both blobs would also pass `v
  // > 100`.
  queryRows(db_.get(), "SELECT v FROM t WHERE typeof(v)='integer' AND v > 100", [&](sqlite3_stmt*) { ++calls; });
  EXPECT_EQ(calls, 1);
  queryRows(db_.get(), "SELECT v FROM t WHERE 0", [&](sqlite3_stmt*) { ++calls; });
  EXPECT_EQ(calls, 1);
  std::vector<std::string> bound;
  // The NUL in the middle shows that the blob is bound with its full length of 3 and not cut at
  // the first NUL.
  preparedRows(db_.get(), "SELECT ?", std::string("\x01\x00\x02", 3), [&](sqlite3_stmt* row) {
    bound.emplace_back(static_cast<const char*>(sqlite3_column_blob(row, 0)), sqlite3_column_bytes(row, 0));
  });
  EXPECT_EQ(bound, (std::vector<std::string>{std::string("\x01\x00\x02", 3)}));
}

TEST_F(SqliteTest, HandlerFailurePassesThroughAndStopsTheIteration) {
  int calls = 0;
  EXPECT_THROW(queryRows(db_.get(), "SELECT v FROM t",
                         [&](sqlite3_stmt*) {
                           if (++calls == 2) throw std::runtime_error("handler");
                         }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  // Every statement was finalized: the connection closes cleanly.
  EXPECT_EQ(sqlite3_next_stmt(db_.get(), nullptr), nullptr);
}

TEST_F(SqliteTest, FailuresCarrySqlitesOwnMessage) {
  EXPECT_EQ(sqliteFailure([&] { queryRows(db_.get(), "SELECT * FROM missing", [](sqlite3_stmt*) {}); }),
            "no such table: missing");
  // SQL with nothing but a comment prepares successfully into a null statement, so the connection
  // has no error to describe and SQLite's text for success comes back.
  EXPECT_EQ(sqliteFailure([&] { queryRows(db_.get(), "-- nothing", [](sqlite3_stmt*) {}); }), "not an error");
  EXPECT_EQ(sqliteFailure([&] { scalarInt(db_.get(), "SELECT v FROM t WHERE 0"); }), "query returned no value");
  // The statement has no parameter, so binding to number 1 is what fails.
  EXPECT_EQ(sqliteFailure([&] { preparedRows(db_.get(), "SELECT 1", "x", [](sqlite3_stmt*) {}); }),
            "column index out of range");
  EXPECT_EQ(sqliteMessage(nullptr), "unknown SQLite error");
}

TEST_F(SqliteTest, ScalarIntTakesTheLastRowsLow32Bits) {
  EXPECT_EQ(scalarInt(db_.get(), "SELECT v FROM t WHERE v < 10 AND typeof(v)='integer'"), 3);
  EXPECT_EQ(scalarInt(db_.get(), "SELECT 4294967301"), 5);
}

TEST_F(SqliteTest, TextColumnStopsAtNulAndReplacesIllFormedBytes) {
  std::vector<std::string> texts;
  // The order by rowid fixes the expected list: NULL, then 61 00 62 00, cut at its NUL to "a",
  // then C3 28, where C3 lacks its continuation byte and 28 is "(".
  queryRows(db_.get(), "SELECT v FROM t WHERE v IS NULL OR typeof(v)='blob' ORDER BY rowid",
            [&](sqlite3_stmt* row) { texts.push_back(textColumn(row, 0)); });
  EXPECT_EQ(texts, (std::vector<std::string>{"", "a", "\xEF\xBF\xBD("}));
}

// A statement that would never end on its own (one endless step) ends soon
// after a signal asks the program to stop, as Interrupted.
TEST_F(SqliteTest, AnEndlessStatementStopsAtTheSignal) {
  platform::InterruptionScope scope;
  stopOnInterruption(db_.get());
  std::thread signaller([] {
    // The delay gives the query time to start, so that the signal arrives in the middle of its
    // step.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  // count(*) yields its row only after the recursion ends, which it never does, so a check between
  // rows would not be enough.
  EXPECT_THROW(scalarInt(db_.get(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                   "SELECT count(*) FROM c"),
               platform::Interrupted);
  // A thread still joinable when destroyed would terminate the whole program.
  signaller.join();
}

}  // namespace
}  // namespace orvalise::archive
