#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/store/snapshot_files.h"
#include "platform/files/byte_progress.h"

namespace orvalise::archive {

struct ConnectionCloser {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// A snapshot's database, open read-only and proven to carry the verified
// schema.
struct VerifiedDatabase {
  Connection connection;
  int32_t userVersion;
  std::string fingerprint;
  size_t files;  // how many snapshot.json lists, each found as it says
};

// Checks that the directory holds "snapshot.json" and "boards.db", holds its
// files against snapshot.json (checkSnapshotFiles, hashing what `hashing`
// names), opens the copy read-only and query-only, and accepts it only for
// the verified user version and schema fingerprint.
VerifiedDatabase openVerifiedDatabase(const std::string& snapshot,
                                      SnapshotHashing hashing = SnapshotHashing::companions,
                                      platform::ByteProgress* progress = nullptr);

// The single way into a snapshot for the read commands: the body receives the
// connection, the user version and the fingerprint; the connection is closed
// however the body ends.
template <typename Body>
auto openVerifiedSnapshot(const std::string& snapshot, Body&& body) {
  VerifiedDatabase database = openVerifiedDatabase(snapshot);
  return body(database.connection.get(), database.userVersion, database.fingerprint);
}

}  // namespace orvalise::archive
