// Makes the large databases the benchmarks read, on the fixture schema.
//
//   orvalise-make-bench-database catalog DATABASE   10,000 boards, 1,000,000 items, 200,000 references
//   orvalise-make-bench-database extract DATABASE   one board with 50,000 items of 2 KiB data and
//                                                   2,000 freehand buckets of 64 KiB (prints its UUID)
//   orvalise-make-bench-database boards DATABASE    100,001 boards with 3 items and 1 reference each
//   orvalise-make-bench-database records DATABASE   one board with 380 freehand buckets of 64 KiB:
//                                                   33 MB of records (prints its UUID)

#include <cstdio>
#include <random>
#include <string>

#include "tests/fixtures/fixture_database.h"

namespace {

using orvalise::testing::boardData;
using orvalise::testing::FixtureDatabase;
using V = FixtureDatabase::Value;

// Builds a 16-byte identifier from a tag and a counter, both big-endian. Equal arguments give
// equal bytes, which lets rows of different tables refer to each other without a lookup.
// idBytes(0xB0A2D000, 1) gives b0a2d000-0000-4000-8000-000000000001.
std::string idBytes(uint32_t kind, uint64_t n) {
  std::string bytes(16, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(kind >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(n >> (56 - 8 * i));
  // Bytes 6 and 8 carry the version 4 and variant marks of a UUID. The variant overwrites the top
  // two bits of `n`, so identifiers stay distinct only for `n` below 2^62.
  bytes[6] = 0x40;
  bytes[8] = static_cast<char>(0x80 | (bytes[8] & 0x3f));
  return bytes;
}

// Each draw fills eight bytes, lowest first; when `size` is not a multiple of 8, the rest of the
// last draw is dropped.
std::string randomBytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t r = random();
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(r >> (8 * k));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s catalog|boards|extract|records DATABASE\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  FixtureDatabase db(argv[2]);
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN");
  std::mt19937_64 random(11);
  if (mode == "catalog") {
    for (uint64_t b = 0; b < 10000; ++b) {
      // One board in ten has data without a readable title.
      std::string data = b % 10 == 9 ? std::string("crdt\0\0\0\0\x30\x01", 10)
                                     : boardData("Board number " + std::to_string(b) + " — plans / notes");
      db.insert("INSERT INTO boards(board_identifier,data,last_activity_time,tombstoned,is_discardable) "
                "VALUES (?,?,?,?,?)",
                {V::Blob(idBytes(0xB0A2D000, b)), V::Blob(data), V::Real(7.9e8 + static_cast<double>(random() % 100000)),
                 V::Int(b % 50 == 7), V::Int(b % 70 == 3)});
      for (uint64_t i = 0; i < 100; ++i) {
        db.insert("INSERT INTO board_items(item_uuid,board_identifier,data,tombstoned) VALUES (?,?,?,?)",
                  {V::Blob(idBytes(0x17E40000, b * 100 + i)), V::Blob(idBytes(0xB0A2D000, b)),
                   V::Blob(randomBytes(random, 64)), V::Int(i % 17 == 0)});
      }
      for (uint64_t r = 0; r < 20; ++r) {
        db.insert("INSERT INTO asset_references(board_identifier,referrer_identifier,referrer_asset_name,asset_uuid) "
                  "VALUES (?,?,?,?)",
                  {V::Blob(idBytes(0xB0A2D000, b)), V::Blob(idBytes(0x17E40000, b * 100 + r * 5)), V::Text("image"),
                   V::Blob(idBytes(0xA55E7000, b * 20 + r))});
      }
    }
  } else if (mode == "boards") {
    // Many small boards: the catalog's report, not SQLite's work, is large.
    for (uint64_t b = 0; b < 100001; ++b) {
      std::string data = b % 10 == 9 ? std::string("crdt\0\0\0\0\x30\x01", 10)
                                     : boardData("Board number " + std::to_string(b) + " — plans / notes");
      db.insert("INSERT INTO boards(board_identifier,data,last_activity_time) VALUES (?,?,?)",
                {V::Blob(idBytes(0xB0A2D000, b)), V::Blob(data), V::Real(7.9e8 + static_cast<double>(random() % 100000))});
      for (uint64_t i = 0; i < 3; ++i) {
        db.insert("INSERT INTO board_items(item_uuid,board_identifier,data,tombstoned) VALUES (?,?,?,0)",
                  {V::Blob(idBytes(0x17E40000, b * 3 + i)), V::Blob(idBytes(0xB0A2D000, b)),
                   V::Blob(randomBytes(random, 32))});
      }
      db.insert("INSERT INTO asset_references(board_identifier,referrer_identifier,referrer_asset_name,asset_uuid) "
                "VALUES (?,?,?,?)",
                {V::Blob(idBytes(0xB0A2D000, b)), V::Blob(idBytes(0x17E40000, b * 3)), V::Text("image"),
                 V::Blob(idBytes(0xA55E7000, b))});
    }
  } else if (mode == "extract" || mode == "records") {
    const bool extract = mode == "extract";
    std::string board = idBytes(0xB0A2D000, 1);
    db.insert("INSERT INTO boards(board_identifier,data,last_activity_time) VALUES (?,?,?)",
              {V::Blob(board), V::Blob(boardData("Big board")), V::Real(7.9e8)});
    for (uint64_t i = 0; i < (extract ? 50000 : 0); ++i) {
      db.insert("INSERT INTO board_items(item_uuid,board_identifier,data,tombstoned,z_order,modification_time) "
                "VALUES (?,?,?,0,?,?)",
                {V::Blob(idBytes(0x17E40000, i)), V::Blob(board), V::Blob(randomBytes(random, 2048)),
                 V::Real(static_cast<double>(i) / 7.0), V::Real(7.9e8 + static_cast<double>(i) * 0.001)});
    }
    for (uint64_t k = 0; k < (extract ? 2000 : 380); ++k) {
      db.insert("INSERT INTO freehand_drawing_buckets(board_indentifier,bucket_index,data,stroke_count) VALUES (?,?,?,?)",
                {V::Blob(board), V::Int(static_cast<int64_t>(k)), V::Blob(randomBytes(random, 65536)), V::Int(12)});
    }
    std::string hex;
    for (unsigned char c : board) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    std::printf("%s\n", hex.c_str());
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  db.exec("COMMIT");
  db.checkpoint();
  return 0;
}
