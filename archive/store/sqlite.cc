/*
 * Wraps the SQLite C calls so that failures surface as CatalogError. Queries are prepared,
 * optionally bound, then stepped to the end with a handler called per row. An interruption is
 * noticed inside a running statement through the progress handler, which makes the step fail and
 * lets stepRow raise it.
 */
#include "archive/store/sqlite.h"

#include <cstring>
#include <limits>

#include "archive/core/errors.h"
#include "archive/store/utf8.h"
#include "platform/process/interruption.h"

namespace orvalise::archive {

std::string sqliteMessage(sqlite3* database) {
  const char* message = database ? sqlite3_errmsg(database) : nullptr;
  return message ? std::string(message) : std::string("unknown SQLite error");
}

void prepare(sqlite3* database, const std::string& sql, Statement& statement) {
  // SQL holding just blanks or comments prepares with SQLITE_OK but no statement, hence the second
  // test.
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, statement.out(), nullptr) != SQLITE_OK || !statement.get()) {
    throw CatalogError::sqlite(sqliteMessage(database));
  }
}

bool stepRow(sqlite3* database, sqlite3_stmt* statement) {
  int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // If no interruption is pending, this returns and the error below is thrown instead.
  if (result == SQLITE_INTERRUPT) platform::throwIfInterrupted();
  throw CatalogError::sqlite(sqliteMessage(database));
}

void stopOnInterruption(sqlite3* database) {
  // Asked every thousand virtual machine instructions: an atomic load each
  // time, nothing measurable.
  sqlite3_progress_handler(database, 1000, [](void*) { return platform::interruptionSignal() != 0 ? 1 : 0; },
                           nullptr);
}

namespace {

// An exception thrown by the handler ends the loop and reaches the caller.
void stepAll(sqlite3* database, Statement& statement, const RowHandler& row) {
  while (stepRow(database, statement.get())) row(statement.get());
}

}  // namespace

void queryRows(sqlite3* database, const std::string& sql, const RowHandler& row) {
  Statement statement;
  prepare(database, sql, statement);
  stepAll(database, statement, row);
}

void preparedRows(sqlite3* database, const std::string& sql, std::string_view boardIdentifier,
                  const RowHandler& row) {
  Statement statement;
  prepare(database, sql, statement);
  // The bind call takes an int, so a larger size must be refused before the cast.
  if (boardIdentifier.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw CatalogError::sqlite("board identifier is too long to bind");
  }
  // Parameters count from 1, so the SQL needs at least one. SQLITE_TRANSIENT makes SQLite copy the
  // bytes, so the caller's buffer need not outlive the call.
  if (sqlite3_bind_blob(statement.get(), 1, boardIdentifier.data(), static_cast<int>(boardIdentifier.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    throw CatalogError::sqlite(sqliteMessage(database));
  }
  stepAll(database, statement, row);
}

// With several rows the last one wins. NULL reads as 0, which differs from no row at all, an
// error.
int32_t scalarInt(sqlite3* database, const std::string& sql) {
  bool found = false;
  int32_t value = 0;
  queryRows(database, sql, [&](sqlite3_stmt* statement) {
    value = sqlite3_column_int(statement, 0);
    found = true;
  });
  if (!found) throw CatalogError::sqlite("query returned no value");
  return value;
}

// NULL becomes an empty string, and text ends at its first NUL byte.
std::string textColumn(sqlite3_stmt* statement, int32_t column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (!text) return "";
  return replacingIllFormedUtf8(std::string_view(text, std::strlen(text)));
}

}  // namespace orvalise::archive
