// extract streams its document into a hidden file and publishes it: the bytes
// are exactly those of the document built whole in memory, and nothing but
// the finished file ever appears.

#include <gtest/gtest.h>

#include "archive/extract/extract.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using V = FixtureDatabase::Value;

constexpr const char* kBoard = "5e000000-0000-4000-8000-000000000001";

// Several MiB over many 1 MiB blocks: blobs larger than a block and blobs
// that straddle the block ends, long texts with characters that need
// escaping, every storage class.
std::string streamedSnapshot(ScratchDir& scratch) {
  std::string live = scratch.at("live.db");
  {
    FixtureDatabase db(live);
    db.addBoard(kBoard, boardData("Streamed / \"quoted\""), 2.5);
    db.exec("BEGIN");
    for (int i = 0; i < 300; ++i) {
      V data = i % 3 == 0   ? V::Blob(std::string(static_cast<size_t>(7919 * i % 40000), static_cast<char>(i)))
               : i % 3 == 1 ? V::Text(std::string(static_cast<size_t>(i * 31), '"') + "\\/\n\xe2\x86\x97")
                            : V::Real(i / 3.0);
      db.addItem(kBoard, numberedUuid('1', i), data, i % 7 ? V::Int(i) : V::Null());
    }
    for (int i = 0; i < 3; ++i) {
      db.insert("INSERT INTO freehand_drawing_buckets(board_indentifier,bucket_index,data,stroke_count) VALUES (?,?,?,?)",
                {V::Blob(uuidBytes(kBoard)), V::Int(i), V::Blob(std::string((size_t{3} << 20) + 1 + i, 'b')), V::Int(i)});
    }
    db.exec("COMMIT");
  }
  takeSnapshot(live, scratch.at("snap"));
  return scratch.at("snap");
}

TEST(ExtractStreamTest, TheFileHoldsExactlyTheDocumentBuiltWholeInMemory) {
  ScratchDir scratch;
  const std::string snapshot = streamedSnapshot(scratch);
  platform::createDirectory(scratch.at("out"));
  RunResult result = run({binary("orvalise-archive-helper-fixture"), "extract", snapshot, kBoard, scratch.at("out/board.json")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  platform::JsonWriter whole;
  archive::extractBoard(snapshot, kBoard, whole);
  const std::string expected = whole.take();
  ASSERT_GT(expected.size(), size_t{10} << 20);
  EXPECT_TRUE(readFile(scratch.at("out/board.json")) == expected) << "the streamed file differs";
  EXPECT_EQ(listDirectory(scratch.at("out")), std::vector<std::string>{"board.json"});
}

// The hidden file is made only once the checks have passed, so a missing
// directory is still reported after them, and names the file asked for.
TEST(ExtractStreamTest, AMissingDirectoryIsFoundWhenTheFileIsMade) {
  ScratchDir scratch;
  {
    FixtureDatabase db(scratch.at("live.db"));
    db.addBoard(kBoard, std::nullopt, 1.0);
  }
  takeSnapshot(scratch.at("live.db"), scratch.at("snap"));
  const std::string tool = binary("orvalise-archive-helper-fixture");
  RunResult notFound = run({tool, "extract", scratch.at("snap"), "5e000000-0000-4000-8000-000000000009", scratch.at("missing/out.json")});
  EXPECT_EQ(notFound.err, "Orvalise archive helper failed: Selected board was not found.\n");
  RunResult missing = run({tool, "extract", scratch.at("snap"), kBoard, scratch.at("missing/out.json")});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "Orvalise archive helper failed: Could not create file \"" + scratch.at("missing/out.json") +
                            "\": No such file or directory\n");
}

}  // namespace
}  // namespace orvalise::testing
