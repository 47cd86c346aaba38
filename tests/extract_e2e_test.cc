// The extract command of the real tool (fixture build) on real snapshots.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "archive/core/errors.h"
#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/base64_decode.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using V = FixtureDatabase::Value;

// The hex letters in this identifier matter: the test of typed forms writes it in upper and mixed
// case and expects it back in lower case.
constexpr const char* kBoard = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr const char* kOther = "99999999-0000-0000-0000-000000000009";
constexpr const char* kItem1 = "11111111-0000-0000-0000-000000000001";
constexpr const char* kItem2 = "11111111-0000-0000-0000-000000000002";
// The three assets are told apart by how they are reached: this one through asset_references of
// kBoard, the second through kBoard's command history alone, the third through the other board, so
// it must stay out of the output.
constexpr const char* kAssetRef = "a5500000-0000-0000-0000-000000000001";
constexpr const char* kAssetHistory = "a5500000-0000-0000-0000-000000000002";
constexpr const char* kAssetOther = "a5500000-0000-0000-0000-000000000003";

// The fixture build is the default because it accepts the databases made here; the released build
// refuses them, which the last check of the refusals test relies on.
RunResult extract(const std::string& snapshot, const std::string& board, const std::string& output,
                  const std::string& tool = "orvalise-archive-helper-fixture") {
  return run({binary(tool), "extract", snapshot, board, output});
}

// A board with rows in all eight tables and every kind of cell, half of it
// only in the -wal; another board whose rows must not leak in.
std::string richSnapshot(ScratchDir& scratch) {
  // The inner scope destroys the FixtureDatabase before takeSnapshot reads the live file.
  std::string live = scratch.at("live.db");
  {
    FixtureDatabase db(live);
    db.addBoard(kBoard, boardData("Rich"), 100.0);
    db.addBoard(kOther, boardData("Other"), 50.0);
    // An empty blob and an empty text in one row show that neither may turn into null or into the
    // other; the test looks at both cells by position.
    db.insert("INSERT INTO boards_metadata(board_identifier,metadata,last_viewed_time,viewport) VALUES (?,?,?,?)",
              {V::Blob(uuidBytes(kBoard)), V::Blob(""), V::Real(-0.0), V::Text("")});
    // The order splits the data: what was inserted so far is checkpointed into the main file, and
    // what follows stays in the -wal. A reader that ignored the -wal would miss all the board
    // items.
    db.checkpoint();
    db.keepInWal();
    // The data column has no affinity, so every cell keeps the storage class
    // it was given: reals stay reals (even -0.0), 5 and '5' stay apart.
    const std::vector<V> cells = {V::Real(2.0),     V::Real(0.1),      V::Real(1e-07), V::Real(1e+17),
                                  V::Real(5e-324),  V::Real(INFINITY), V::Real(-0.0),  V::Int(5),
                                  V::Text("5"),     V::Blob(std::string("\xfb\xff\x00\x01", 4))};
    // The suffix runs from 10 to 19, so it has two digits each time and the identifier keeps its
    // length. Sorting by item_uuid then gives the insertion order, and row i of the document holds
    // cells[i]. Tombstoned alternates between 0 and 1, so deleted items must be extracted too, and
    // row 0 alone gets a null z_order.
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string item = "22222222-0000-0000-0000-0000000000" + std::to_string(10 + i);
      db.insert("INSERT INTO board_items(item_uuid,board_identifier,data,tombstoned,z_order) VALUES (?,?,?,?,?)",
                {V::Blob(uuidBytes(item)), V::Blob(uuidBytes(kBoard)), cells[i], V::Int(i % 2),
                 i == 0 ? V::Null() : V::Real(static_cast<double>(i))});
    }
    // This item belongs to the other board. Its identifier sorts before those starting with 2222,
    // so if it leaked in, it would become row 0 and shift every expected cell.
    db.insert("INSERT INTO board_items(item_uuid,board_identifier,data,tombstoned,z_order) VALUES (?,?,?,?,?)",
              {V::Blob(uuidBytes(kItem1)), V::Blob(uuidBytes(kOther)), V::Blob("x"), V::Int(0),
               V::Int(INT64_MIN)});
    // kItem1 is the referrer here although its item row sits under kOther, so references have to
    // be selected by their own board column and not through the items.
    db.addReference(kBoard, kItem1, "image", kAssetRef);
    db.addReference(kOther, kItem2, "image", kAssetOther);
    // The column is spelled board_indentifier in this table, and the matching query below must use
    // the same spelling. INT64_MIN is the lowest integer SQLite can store, the extreme case for
    // writing integers as text.
    db.insert("INSERT INTO freehand_drawing_buckets(board_indentifier,bucket_index,data,stroke_count) VALUES (?,?,?,?)",
              {V::Blob(uuidBytes(kBoard)), V::Int(0), V::Blob(std::string(300, '\x7f')), V::Int(INT64_MIN)});
    // The text mixes a multi-byte UTF-8 character, a slash, quotes and a newline, which JSON has
    // to escape or pass through unchanged. The next insert refers to this row by the literal id 1,
    // so it must remain the first row of its table.
    db.insert("INSERT INTO command_history_items(board_identifier,command,timestamp) VALUES (?,?,?)",
              {V::Blob(uuidBytes(kBoard)), V::Text("move \xe2\x86\x97 / \"quoted\"\n"), V::Real(12.5)});
    db.insert("INSERT INTO command_history_asset_references(command_history_item_id,asset_uuid) VALUES (1,?)",
              {V::Blob(uuidBytes(kAssetHistory))});
    db.addAsset(kAssetRef, "png");
    // This asset has no extension, so its row also carries a missing value through the extraction.
    db.addAsset(kAssetHistory, std::nullopt);
    db.addAsset(kAssetOther, "jpg");
  }
  std::string snapshot = scratch.at("snap");
  takeSnapshot(live, snapshot);
  return snapshot;
}

// Reads the same rows straight from a copy of the snapshot and checks every
// cell of the document against them, by storage class and exact value.
void expectCellsEqualDatabase(const nlohmann::json& table, const std::string& database, const std::string& sql,
                              const std::string& board) {
  // The ASSERT macros return from this helper alone, not from the calling test, which goes on to
  // the next table after a failure here.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string id = uuidBytes(board);
  // SQLite numbers parameters from 1. The same 16 bytes go into every placeholder, because the
  // assets query names the board twice while the others name it once.
  for (int p = 1; p <= sqlite3_bind_parameter_count(statement); ++p) {
    sqlite3_bind_blob(statement, p, id.data(), 16, SQLITE_TRANSIENT);
  }
  size_t row = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // This must come before the indexing: reading past the end of a const JSON array is undefined.
    // The row counter is raised in the next line, so the trace below counts rows from 1.
    ASSERT_LT(row, table["rows"].size());
    const auto& cells = table["rows"][row++];
    ASSERT_EQ(cells.size(), static_cast<size_t>(sqlite3_column_count(statement)));
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const auto& cell = cells[c];
      SCOPED_TRACE(table["name"].get<std::string>() + " row " + std::to_string(row) + " column " + std::to_string(c));
      // The storage class is read before any value, since the column accessors may convert a value
      // and leave its reported type undefined.
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          // The whole object is compared, so a null cell may carry no "value" key at all.
          EXPECT_EQ(cell, nlohmann::json({{"type", "null"}}));
          break;
        case SQLITE_INTEGER:
          EXPECT_EQ(cell["type"], "integer");
          // Integers travel as decimal strings, and stoll covers the full 64-bit range, down to
          // -9223372036854775808.
          EXPECT_EQ(std::stoll(cell["value"].get<std::string>()), sqlite3_column_int64(statement, c));
          break;
        case SQLITE_FLOAT: {
          EXPECT_EQ(cell["type"], "real");
          std::string text = cell["value"];
          double value = sqlite3_column_double(statement, c);
          // Infinity is checked by its exact spelling, as strtod would also accept others such as
          // "INF". NaN needs no case, because SQLite stores it as null.
          if (std::isinf(value)) {
            EXPECT_EQ(text, value > 0 ? "inf" : "-inf");
          } else {
            char* end = nullptr;
            double back = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use, so the end pointer proves that
            // the whole string is a number.
            EXPECT_EQ(end, text.c_str() + text.size()) << text;
            // Comparing bits and not values keeps -0.0 apart from 0.0, which == would call equal.
            EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
          }
          break;
        }
        case SQLITE_TEXT:
          EXPECT_EQ(cell["type"], "text");
          EXPECT_EQ(cell["value"], reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
          break;
        case SQLITE_BLOB:
          EXPECT_EQ(cell["type"], "blob");
          // The expected bytes are built with an explicit length, so zero bytes inside a blob are
          // compared as well.
          EXPECT_EQ(base64Decode(cell["value"].get<std::string>()),
                    std::string(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                                static_cast<size_t>(sqlite3_column_bytes(statement, c))));
          break;
      }
    }
  }
  // The loop catches missing rows; this catches rows the document has beyond those of the
  // database.
  EXPECT_EQ(row, table["rows"].size());
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(ExtractTest, WritesEveryRowOfTheBoardLosslessly) {
  ScratchDir scratch;
  std::string snapshot = richSnapshot(scratch);
  RunResult result = extract(snapshot, kBoard, scratch.at("out.json"));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Selected board records extracted without modifying Freeform.\n");
  EXPECT_EQ(result.err, "");
  // The raw text is kept because parsing would hide two things checked here: that nothing, not
  // even a newline, follows the last brace, and that a slash is not written as "\/", which a
  // parser reads as the same string.
  std::string text = readFile(scratch.at("out.json"));
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"+/8AAQ==\""), std::string::npos);  // slashes are not escaped

  // ordered_json keeps the keys as they stand in the file. The plain json type sorts them, so the
  // comparison with this alphabetical list would pass whatever order the tool wrote.
  auto document = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : document.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"boardId", "databaseUserVersion", "format", "schemaFingerprint", "tables",
                                            "version"}));
  EXPECT_EQ(document["boardId"], kBoard);
  EXPECT_EQ(document["databaseUserVersion"], 16);
  EXPECT_EQ(document["format"], "orvalise.native-board-records");
  EXPECT_EQ(document["version"], 1);
  // The table order is part of the format, and the checks below index by it: 1 is boards_metadata,
  // 2 board_items, 4 freehand_drawing_buckets and 7 assets.
  const char* names[] = {"boards", "boards_metadata", "board_items", "asset_references", "freehand_drawing_buckets",
                         "command_history_items", "command_history_asset_references", "assets"};
  ASSERT_EQ(document["tables"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(document["tables"][i]["name"], names[i]);

  // Values as the fixed forms require.
  const auto& items = document["tables"][2];
  // These positions are used below: data is cell 2 of a row and z_order is cell 4.
  EXPECT_EQ(items["columns"], nlohmann::ordered_json({"item_uuid", "board_identifier", "data", "tombstoned", "z_order",
                                              "modification_time"}));
  std::vector<nlohmann::ordered_json> data;
  for (const auto& row : items["rows"]) data.push_back(row[2]);
  auto cell = [](const char* type, const char* value) { return nlohmann::ordered_json({{"type", type}, {"value", value}}); };
  // A real is written briefly but must read back to the same bits: 2.0 keeps its ".0" and 1e-07
  // its two-digit exponent. The integer 5 and the text "5" share a value and differ in type alone.
  // The blob's bytes fb ff 00 01 encode to "+/8AAQ==".
  EXPECT_EQ(data, (std::vector<nlohmann::ordered_json>{cell("real", "2.0"), cell("real", "0.1"), cell("real", "1e-07"),
                                               cell("real", "1e+17"), cell("real", "5e-324"), cell("real", "inf"),
                                               cell("real", "-0.0"), cell("integer", "5"), cell("text", "5"),
                                               cell("blob", "+/8AAQ==")}));
  EXPECT_EQ(items["rows"][0][4], nlohmann::ordered_json({{"type", "null"}}));
  EXPECT_EQ(document["tables"][1]["rows"][0][1], nlohmann::ordered_json({{"type", "blob"}, {"value", ""}}));
  EXPECT_EQ(document["tables"][1]["rows"][0][3], nlohmann::ordered_json({{"type", "text"}, {"value", ""}}));
  EXPECT_EQ(document["tables"][4]["rows"][0][3], nlohmann::ordered_json({{"type", "integer"}, {"value", "-9223372036854775808"}}));
  // Both assets of the board, the one known only through history included.
  EXPECT_EQ(document["tables"][7]["rows"].size(), 2u);

  // SQLite may create or change files beside a database in WAL mode even when it only reads.
  // Opening a copy keeps the comparison from causing the drift that the last line checks for.
  std::string copy = scratch.at("copy");
  platform::createDirectory(copy);
  for (const std::string& name : listDirectory(snapshot)) {
    if (name != "snapshot.json") platform::copyFileExclusive(snapshot + "/" + name, copy + "/" + name);
  }
  // The queries stand in the order of the names above and sort as the document must, because rows
  // are compared pairwise. The last one uses UNION, so an asset reached both by reference and
  // through history would count once.
  const char* queries[] = {
      "SELECT * FROM boards WHERE board_identifier=? ORDER BY board_identifier",
      "SELECT * FROM boards_metadata WHERE board_identifier=? ORDER BY board_identifier",
      "SELECT * FROM board_items WHERE board_identifier=? ORDER BY item_uuid",
      "SELECT * FROM asset_references WHERE board_identifier=? ORDER BY referrer_identifier,referrer_asset_name,asset_uuid",
      "SELECT * FROM freehand_drawing_buckets WHERE board_indentifier=? ORDER BY bucket_index",
      "SELECT * FROM command_history_items WHERE board_identifier=? ORDER BY item_id",
      "SELECT r.* FROM command_history_asset_references r JOIN command_history_items h ON "
      "h.item_id=r.command_history_item_id WHERE h.board_identifier=? ORDER BY r.command_history_item_id,r.asset_uuid",
      "SELECT a.* FROM assets a WHERE a.asset_uuid IN (SELECT asset_uuid FROM asset_references WHERE "
      "board_identifier=? UNION SELECT r.asset_uuid FROM command_history_asset_references r JOIN command_history_items "
      "h ON h.item_id=r.command_history_item_id WHERE h.board_identifier=?) ORDER BY a.asset_uuid"};
  for (size_t i = 0; i < 8; ++i) {
    // Without this, a table that is empty on both sides would pass the comparison having checked
    // nothing.
    EXPECT_FALSE(document["tables"][i]["rows"].empty()) << names[i];
    expectCellsEqualDatabase(document["tables"][i], copy + "/boards.db", queries[i], kBoard);
  }
  EXPECT_EQ(snapshotDrift(snapshot), "");
}

TEST(ExtractTest, IdentifierFormsSelectTheSameBoardAndEmptyTablesKeepTheirColumns) {
  ScratchDir scratch;
  std::string live = scratch.at("live.db");
  { FixtureDatabase(live).addBoard(kBoard, std::nullopt, std::nullopt); }
  takeSnapshot(live, scratch.at("snap"));
  int n = 0;
  for (const char* typed : {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "0a1b2c3d4e5f60718293a4b5c6d7e8f9",
                            "-0A1b2c3d-4e5f60--718293a4b5c6d7e8f9-"}) {
    std::string out = scratch.at("out" + std::to_string(n++));
    // An identifier that starts with "-" follows "--", or it is taken for an
    // option and refused.
    const bool dashed = typed[0] == '-';
    if (dashed) EXPECT_EQ(extract(scratch.at("snap"), typed, out).exitStatus, 2);
    RunResult result =
        dashed ? run({binary("orvalise-archive-helper-fixture"), "extract", "--", scratch.at("snap"), typed, out})
               : extract(scratch.at("snap"), typed, out);
    ASSERT_EQ(result.exitStatus, 0) << typed << result.err;
    auto document = nlohmann::json::parse(readFile(out));
    std::string lower = typed;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(document["boardId"], lower);
    EXPECT_EQ(document["tables"][0]["rows"].size(), 1u);
    for (size_t i = 1; i < 8; ++i) {
      EXPECT_TRUE(document["tables"][i]["rows"].empty());
      EXPECT_FALSE(document["tables"][i]["columns"].empty());
    }
    EXPECT_EQ(document["tables"][7]["columns"], nlohmann::json({"asset_uuid", "extension", "byte_count", "creation_time"}));
  }
}

TEST(ExtractTest, RefusalsComeInOrderAndWriteNothing) {
  ScratchDir scratch;
  constexpr const char* kGone = "00000000-0000-0000-0000-00000000000a";
  constexpr const char* kDraft = "00000000-0000-0000-0000-00000000000b";
  constexpr const char* kTwice = "00000000-0000-0000-0000-00000000000c";
  std::string live = scratch.at("live.db");
  {
    FixtureDatabase db(live);
    db.addBoard(kGone, std::nullopt, 1.0, /*tombstoned=*/1);
    db.addBoard(kDraft, std::nullopt, 1.0, 0, /*discardable=*/1);
    db.addBoard(kTwice, std::nullopt, 1.0);
    // Same bytes stored as text: a second row that carries the identifier.
    db.insert("INSERT INTO boards(board_identifier) VALUES (CAST(? AS TEXT))", {V::Blob(uuidBytes(kTwice))});
  }
  std::string snapshot = scratch.at("snap");
  takeSnapshot(live, snapshot);
  writeFile(scratch.at("existing.json"), "keep me");
  platform::createDirectory(scratch.at("existing-dir"));
  const std::string prefix = "Orvalise archive helper failed: ";
  struct Case {
    std::string snapshot, board, output, message;
    std::string hint = "";
  } cases[] = {
      {snapshot, kGone, scratch.at("o1"), "Selected board was not found."},
      {snapshot, kDraft, scratch.at("o2"), "Selected board was not found."},
      {snapshot, "12345678-0000-0000-0000-000000000000", scratch.at("o3"), "Selected board was not found."},
      {snapshot, kTwice, scratch.at("o4"), "Selected board was not found."},
      {snapshot, "not-a-uuid", scratch.at("o5"), "Board UUID is invalid."},
      {scratch.at("nothing"), "not-a-uuid", scratch.at("o6"), "Board UUID is invalid."},
      {scratch.at("nothing"), kGone, scratch.at("o7"), "A verified Orvalise native snapshot is required.",
       archive::hints::missing(scratch.at("nothing"))},
      // The existing output is refused before anything else is looked at.
      {scratch.at("nothing"), "not-a-uuid", scratch.at("existing.json"), "Extraction destination already exists.",
       archive::hints::exists(scratch.at("existing.json"))},
      {snapshot, kBoard, scratch.at("existing-dir"), "Extraction destination already exists.",
       archive::hints::exists(scratch.at("existing-dir"))},
      // Reading never adds to the snapshot, least of all a journal for its database.
      {snapshot, kBoard, snapshot + "/boards.db-journal", "Extraction destination cannot be inside the snapshot."},
      {snapshot, kBoard, scratch.at("snap/../snap/board.json"), "Extraction destination cannot be inside the snapshot."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board + " -> " + c.output);
    RunResult result = extract(c.snapshot, c.board, c.output);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, prefix + c.message + "\n" + c.hint);
  }
  EXPECT_EQ(readFile(scratch.at("existing.json")), "keep me");
  EXPECT_EQ(listDirectory(scratch.path()),
            (std::vector<std::string>{"existing-dir", "existing.json", "live.db", "snap"}));
  RunResult released = extract(snapshot, kTwice, scratch.at("o8"), "orvalise-archive-helper");
  EXPECT_EQ(released.err, prefix + "Unsupported Freeform database version. No files were modified.\n");
  EXPECT_EQ(snapshotDrift(snapshot), "");
}

}  // namespace
}  // namespace orvalise::testing
