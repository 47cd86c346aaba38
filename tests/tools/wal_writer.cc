// Keeps committing to a SQLite database in WAL mode until the given number of
// seconds has passed, the way a running app writes to its store: a short burst
// of commits, then a pause of up to PAUSE_MS milliseconds. Every few
// hundred commits it closes the connection, which checkpoints the database and
// deletes the -wal and -shm files, and opens it again, which creates them anew.
//
//   orvalise-test-wal-writer DATABASE SECONDS PAUSE_MS

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

sqlite3* openDatabase(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_busy_timeout(db, 1000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=200;", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATABASE SECONDS PAUSE_MS\n", argv[0]);
    return 2;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[2]));
  sqlite3* db = openDatabase(argv[1]);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, payload BLOB)", nullptr, nullptr, nullptr);
  long commits = 0;
  std::mt19937 random(1);
  std::uniform_int_distribution<int> pause(0, std::atoi(argv[3]));
  while (std::chrono::steady_clock::now() < deadline) {
    std::string sql = "INSERT INTO t(payload) VALUES (randomblob(" + std::to_string(100 + commits % 3000) + "))";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
      return 1;
    }
    if (++commits % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    if (commits % 400 == 0) {
      sqlite3_close(db);
      db = openDatabase(argv[1]);
    }
  }
  sqlite3_close(db);
  std::printf("%ld\n", commits);
  return 0;
}
