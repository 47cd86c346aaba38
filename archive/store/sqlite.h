#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvalise::archive {

// Owns a prepared statement; finalizes it on every way out.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  sqlite3_stmt** out() { return &statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// The caller's per-row operation; it receives the statement positioned on the
// current row and copies out what it needs before returning.
using RowHandler = std::function<void(sqlite3_stmt*)>;

// sqlite3_errmsg of the connection, or "unknown SQLite error".
std::string sqliteMessage(sqlite3* database);

// Prepares the first statement of `sql`, steps through every row and hands
// each to `row`. SQLite failures become CatalogError::sqlite; a failure of the
// handler passes through unchanged.
void queryRows(sqlite3* database, const std::string& sql, const RowHandler& row);

// queryRows with the board identifier bound as a blob to parameter 1.
void preparedRows(sqlite3* database, const std::string& sql, std::string_view boardIdentifier,
                  const RowHandler& row);

// Column 0 of the last row as a 32-bit integer; fails with "query returned no
// value" when there is no row.
int32_t scalarInt(sqlite3* database, const std::string& sql);

// The column's text up to its first NUL, with every ill-formed UTF-8 sequence
// replaced by U+FFFD. NULL reads as "".
std::string textColumn(sqlite3_stmt* statement, int32_t column);

// Prepares `sql` into `statement`, or throws CatalogError::sqlite.
void prepare(sqlite3* database, const std::string& sql, Statement& statement);

// Steps once: true on a row, false at the end. Throws Interrupted when the
// step was stopped by the user's interruption, else CatalogError::sqlite.
bool stepRow(sqlite3* database, sqlite3_stmt* statement);

// Makes every statement of the connection stop soon after a signal asked the
// program to stop, even in the middle of one long step.
void stopOnInterruption(sqlite3* database);

}  // namespace orvalise::archive
