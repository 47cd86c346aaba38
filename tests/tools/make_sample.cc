// Makes the demo's sample: a Freeform-like live database on the fixture
// schema, left the way a running app leaves it (WAL mode, committed rows that
// sit only in the -wal, and a -shm), plus an Assets folder.
//
//   orvalise-make-sample DIRECTORY
// creates DIRECTORY/boards.db (with -wal and -shm) and DIRECTORY/Assets.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"

namespace {

using orvalise::testing::boardData;
using orvalise::testing::FixtureDatabase;
using orvalise::testing::uuidBytes;
using V = FixtureDatabase::Value;

constexpr const char* kPlan = "6f1c2b8e-3d4a-4c5b-9e7f-0a1b2c3d4e5f";
constexpr const char* kMoodboard = "b7e2a9c4-1f3d-4e6a-8b5c-9d0e1f2a3b4c";
constexpr const char* kSketch = "c3d4e5f6-a7b8-4c9d-8e0f-1a2b3c4d5e6f";
constexpr const char* kPhoto = "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e6";
constexpr const char* kPhotoCopy = "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e7";
constexpr const char* kPdf = "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e8";
constexpr const char* kLost = "a1a2a3a4-b1b2-4c1c-8d1d-e1e2e3e4e5e9";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  try {
    orvalise::platform::createDirectory(dir + "/Assets");
    std::string photo(48 * 1024, '\0');
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 + i / 251);
    orvalise::platform::writeNewFile(dir + "/Assets/" + upper(kPhoto) + ".jpeg", photo);
    orvalise::platform::writeNewFile(dir + "/Assets/" + upper(kPhotoCopy) + ".jpg", photo);
    orvalise::platform::writeNewFile(dir + "/Assets/" + upper(kPdf) + ".pdf", "%PDF-1.7 sample\n");

    // Freeform's live database stays open while the app runs; this object
    // plays the app.
    FixtureDatabase db(dir + "/boards.db");
    db.addBoard(kMoodboard, boardData("Moodboard / spring"), 789000000.5);
    db.addBoard(kSketch, std::string("crdt\0\0\0\0\x30\x01", 10), 788000000.0);  // no readable title
    db.checkpoint();
    db.keepInWal();  // from here on, committed rows live only in boards.db-wal
    db.addBoard(kPlan, boardData("Weekly plan"), 790000000.25);
    const char* items[] = {"10000000-0000-4000-8000-000000000001", "10000000-0000-4000-8000-000000000002",
                           "10000000-0000-4000-8000-000000000003"};
    for (const char* item : items) db.addItem(kPlan, item);
    db.addItem(kMoodboard, "20000000-0000-4000-8000-000000000001");
    db.addReference(kPlan, items[0], "image", kPhoto);
    db.addReference(kPlan, items[1], "image", kPhotoCopy);
    db.addReference(kPlan, items[1], "preview", kPhotoCopy);
    db.addReference(kPlan, items[2], "document", kPdf);
    db.addReference(kPlan, items[2], "image", kLost);
    db.addAsset(kPhoto, "JPEG");
    db.addAsset(kPhotoCopy, "jpg");
    db.addAsset(kPdf, "pdf");
    db.addAsset(kLost, "png");
    db.insert("INSERT INTO freehand_drawing_buckets(board_indentifier,bucket_index,data,stroke_count) VALUES (?,0,?,3)",
              {V::Blob(uuidBytes(kPlan)), V::Blob(std::string("\x01\x02\x03\xff", 4))});
    db.insert("INSERT INTO command_history_items(board_identifier,command,timestamp) VALUES (?,?,?)",
              {V::Blob(uuidBytes(kPlan)), V::Text("insert image"), V::Real(790000000.25)});
    std::printf("Sample written to %s\n", dir.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
