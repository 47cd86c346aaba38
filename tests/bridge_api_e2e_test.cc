// The web app's whole export through the real bridge (the test build that
// accepts the fixture schema) over a real loopback socket, against a live
// Freeform data directory whose newest rows are still in the -wal. Every
// document is compared byte for byte with what the command-line tools make
// of the same snapshot. Each test binds port 48117, so CTest runs them one at
// a time (RESOURCE_LOCK).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "tests/bridge_api_fixture.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace bridge_api;

TEST_F(BridgeApiE2E, TheWholeExportGivesTheCommandLinesDocumentsByteForByte) {
  std::unique_ptr<BridgeProcess> bridge = start();
  RawHttpReply status = bridge->call("GET", "/v1/status");
  EXPECT_EQ(status.body, R"({"format":"orvalise.bridge-status","version":1,"freeformData":"available","paired":true})");

  RawHttpReply created = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  EXPECT_EQ(created.header("Access-Control-Allow-Origin"), webAppOrigin);
  const std::string id = Json::parse(created.body).at("id");
  EXPECT_TRUE(
      std::all_of(id.begin(), id.end(), [](char c) { return c == '-' || (std::isxdigit(c) && !std::isupper(c)); }));
  const std::string snapshot = bridge->snapshotDirectory(id);
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","manifest":)" + readFile(snapshot + "/snapshot.json") + "}");
  Json manifest = Json::parse(created.body).at("manifest");
  ASSERT_GE(manifest.at("files").size(), 2u);
  EXPECT_EQ(manifest["files"][1]["role"], "wal");
  EXPECT_EQ(manifest["files"][0]["sha256"], platform::sha256Hex(readFile(live_.data() + "/boards.db")));
  EXPECT_EQ(manifest["files"][1]["sha256"], platform::sha256Hex(readFile(live_.data() + "/boards.db-wal")));
  struct stat st;
  ASSERT_EQ(::stat(bridge->workDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string base = "/v1/snapshots/" + id;
  RawHttpReply catalog = bridge->call("GET", base + "/catalog");
  EXPECT_EQ(catalog.status, 200);
  EXPECT_EQ(catalog.body, tool({"catalog", snapshot}).out);
  EXPECT_NE(catalog.body.find("Only in the WAL"), std::string::npos);

  RawHttpReply records = bridge->call("GET", base + "/boards/" + kBoard + "/records");
  EXPECT_EQ(records.status, 200);
  EXPECT_EQ(records.header("Content-Length"), std::to_string(records.body.size()));
  EXPECT_EQ(records.header("Content-Type"), "application/json");
  EXPECT_EQ(records.header("Content-Disposition"), "attachment; filename=\"" + std::string(kBoard) + ".json\"");
  EXPECT_EQ(records.header("Access-Control-Expose-Headers"), "Content-Disposition, Retry-After, WWW-Authenticate");
  tool({"extract", snapshot, kBoard, out_.at("records.json")});
  EXPECT_EQ(records.body, readFile(out_.at("records.json")));
  // The board in upper case: the same document, downloaded under the
  // lower-case name.
  RawHttpReply shouted = bridge->call("GET", base + "/boards/" + uppercased(kBoard) + "/records");
  EXPECT_EQ(shouted.body, records.body);
  EXPECT_EQ(shouted.header("Content-Disposition"), records.header("Content-Disposition"));
  // The document was made in the snapshot's area and went with its answer.
  EXPECT_EQ(listDirectory(snapshot + "/.."), (std::vector<std::string>{"assets", "snapshot"}));

  RawHttpReply assets = bridge->call("POST", base + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n");
  EXPECT_EQ(assets.status, 200) << assets.body;
  tool({"assets", snapshot, kBoard, live_.assets(), out_.at("assets")});
  EXPECT_EQ(assets.body, readFile(out_.at("assets/assets.json")));
  // Asked again, the same report: nothing is preserved twice.
  EXPECT_EQ(bridge->call("POST", base + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n").body, assets.body);

  Json report = Json::parse(assets.body);
  ASSERT_EQ(report.at("assets").size(), 3u);
  const std::string file = report["assets"][0].at("file");
  ASSERT_EQ(file.rfind("files/", 0), 0u);
  RawHttpReply picture = bridge->call("GET", base + "/boards/" + kBoard + "/" + file);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, kPngContent);
  EXPECT_EQ(picture.header("Content-Type"), "image/png");
  EXPECT_EQ(picture.header("Content-Length"), std::to_string(std::string(kPngContent).size()));
  std::optional<RawHttpReply> head =
      sendRawHttp(BridgeProcess::kPort, httpRequest("HEAD", base + "/boards/" + kBoard + "/" + file, webAppOrigin,
                                                    bearer(bridge->token())));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(std::string(kPngContent).size()));
  EXPECT_EQ(head->body, "");
  // A board spelled another way names the same preserved files.
  EXPECT_EQ(bridge->call("GET", base + "/boards/" + uppercased(kBoard) + "/" + file).body, kPngContent);

  EXPECT_EQ(snapshotDrift(snapshot), "") << "reading changed the snapshot";
  RawHttpReply deleted = bridge->call("DELETE", base);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_TRUE(listDirectory(bridge->workDirectory() + "/snapshots").empty());
  for (const std::string& path : {base + "/catalog", base + "/boards/" + kBoard + "/" + file}) {
    RawHttpReply gone = bridge->call("GET", path);
    EXPECT_EQ(gone.status, 404) << path;
    EXPECT_EQ(errorCode(gone), "snapshotNotFound") << path;
  }
  EXPECT_EQ(bridge->call("DELETE", base).status, 404);
}

// One snapshot serves all the cases, which is possible because each request is refused. The table
// fixes status, code and message together, and the raw requests after it cover faults in the HTTP
// itself.
TEST_F(BridgeApiE2E, FailuresOfTheArchiveBecomeTheirStatuses) {
  std::unique_ptr<BridgeProcess> bridge = start();
  const std::string base = "/v1/snapshots/" + snapshot(*bridge);
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    int status;
    const char* code;
    std::string message;
  };
  // 64 lower-case hex digits make a well-formed file name, so the answer is 404 for a missing file
  // and not 400 for a bad name.
  const std::string digest(64, 'a');
  const std::vector<Case> cases = {
      {"board not in the snapshot", "GET", base + "/boards/" + kAbsentBoard + "/records", 404, "boardNotFound",
       "Selected board was not found."},
      // Unlike the command, which reports such a board as one without assets.
      {"assets of a board not in the snapshot", "POST", base + "/boards/" + kAbsentBoard + "/assets", 404,
       "boardNotFound", "Selected board was not found."},
      {"board that is no UUID", "GET", base + "/boards/aaaa-0000/records", 400, "invalidBoardId",
       "Board UUID is invalid."},
      {"board with other characters", "POST", base + "/boards/" + std::string(kBoard) + "x/assets", 400,
       "invalidBoardId", "Board UUID is invalid."},
      {"file before any assets", "GET", base + "/boards/" + kBoard + "/files/" + digest + ".png", 404, "fileNotFound",
       "No preserved file of this board has that name."},
  };
  for (const Case& c : cases) {
    RawHttpReply reply = bridge->call(c.method, c.path, c.method == "POST" ? "Content-Length: 0\r\n" : "");
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(errorCode(reply), c.code) << c.name;
    EXPECT_EQ(errorMessage(reply), c.message) << c.name;
    // Errors need this header too: without it a browser would keep the status and body from the
    // web app's script.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), webAppOrigin) << c.name;
  }
  // The request line ends in a bare line feed instead of CR LF. The request also has no Origin and
  // no token, yet the answer expected is about its syntax.
  std::optional<RawHttpReply> malformed =
      sendRawHttp(BridgeProcess::kPort, "GET /v1/status HTTP/1.1\nHost: 127.0.0.1:48117\r\n\r\n");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
  EXPECT_EQ(errorCode(*malformed), "malformedRequest");
  // The extra header text ends the head itself and goes on with a chunked body: one chunk of two
  // bytes, "{}", then the zero chunk. Even so small a body is refused on this route.
  RawHttpReply chunkedBody = bridge->call("POST", base + "/boards/" + kBoard + "/assets",
                                          "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n");
  EXPECT_EQ(chunkedBody.status, 413);
  // "/v1/snapshots/" is 14 characters long, so substr(14) leaves the bare identifier. Neither the
  // refused body nor the absent board may have created a directory for assets.
  EXPECT_FALSE(platform::itemExists(bridge->workDirectory() + "/snapshots/" + base.substr(14) + "/assets/" + kBoard));
  EXPECT_FALSE(
      platform::itemExists(bridge->workDirectory() + "/snapshots/" + base.substr(14) + "/assets/" + kAbsentBoard));
}

// The token route reads a body of up to 1 KiB: one byte more is refused
// unread and spends no try, and exactly 1 KiB pairs.
TEST_F(BridgeApiE2E, TheTokenRouteTakesABodyOfAtMostOneKibibyte) {
  std::unique_ptr<BridgeProcess> bridge = start();
  // Counted before the pairing is requested, so that the wait below returns the notice of this
  // pairing and not one shown earlier.
  const size_t before = bridge->notices().shown().size();
  RawHttpReply started = bridge->call("POST", "/v1/pairings", "Content-Length: 0\r\n");
  ASSERT_EQ(started.status, 201) << started.body;
  const auto notice = bridge->notices().waitForNotice(before, 10s);
  ASSERT_TRUE(notice);
  const std::string path = "/v1/pairings/" + Json::parse(started.body).at("id").get<std::string>() + "/token";
  // The closing brace is left off so that padding can go in front of it.
  const std::string code = R"({"code":")" + NoticeLog::codeOf(*notice) + R"(")";
  // The oversized body goes first, with the same pairing and code: the second request could not
  // pair if the refusal had used them up.
  for (const size_t size : {size_t{1025}, size_t{1024}}) {
    // Spaces before the closing brace keep the JSON valid at any length. If the opening part has
    // 20 bytes, size 1025 gives 1004 spaces, and 20 + 1004 + 1 = 1025.
    const std::string body = code + std::string(size - code.size() - 1, ' ') + "}";
    std::optional<RawHttpReply> reply = sendRawHttp(
        BridgeProcess::kPort, httpRequest("POST", path, webAppOrigin,
                                          "Content-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n") +
                                  body);
    ASSERT_TRUE(reply) << size;
    if (size > 1024) {
      EXPECT_EQ(reply->status, 413) << reply->body;
      EXPECT_EQ(errorCode(*reply), "bodyNotAccepted");
    } else {
      ASSERT_EQ(reply->status, 201) << reply->body;
      // Later calls use the new token, so the snapshot below shows that it really grants access.
      bridge->setToken(Json::parse(reply->body).at("token"));
      EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
    }
  }
}

// The snapshot is taken first and the asset swapped afterwards. Asset files are read from the live
// directory when they are requested, so the link is met then, although the snapshot itself was
// made without trouble.
TEST_F(BridgeApiE2E, AnUnsafeAssetIsA500AndLeavesNothing) {
  std::unique_ptr<BridgeProcess> bridge = start();
  const std::string id = snapshot(*bridge);
  const std::string twin = live_.assets() + "/" + uppercased(kPngTwin) + ".png";
  // The name must be free first, since symlink fails on an existing one.
  ASSERT_EQ(::unlink(twin.c_str()), 0);
  ASSERT_EQ(::symlink((live_.assets() + "/" + uppercased(kPng) + ".png").c_str(), twin.c_str()), 0);
  // The test has changed the live files itself, so the baseline is taken again. TearDown then
  // reports only what happens from here on.
  liveBefore_ = directoryState(live_.data());
  RawHttpReply reply =
      bridge->call("POST", "/v1/snapshots/" + id + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(errorCode(reply), "invalidSource");
  EXPECT_EQ(errorMessage(reply), "Snapshot sources must be regular files and cannot be symlinks.");
  // One bad asset refuses the whole request: the board's other assets must not stay behind half
  // preserved.
  EXPECT_TRUE(listDirectory(bridge->workDirectory() + "/snapshots/" + id + "/assets").empty());
}

TEST_F(BridgeApiE2E, WithoutFreeformsDataItSaysSoAndMakesNothing) {
  std::unique_ptr<BridgeProcess> bridge = start();
  const std::string id = snapshot(*bridge);
  // Moves the whole data directory away under a running bridge that already holds a snapshot.
  ASSERT_EQ(::rename(live_.data().c_str(), live_.at("away").c_str()), 0);
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(errorCode(refused), "freeformDataMissing");
  EXPECT_EQ(errorMessage(refused), "Freeform database is unavailable. No files were modified.");
  // What a job found is what the status says from then on.
  EXPECT_EQ(Json::parse(bridge->call("GET", "/v1/status").body).at("freeformData"), "missing");
  // An existing snapshot is not enough here, because the asset files still come from the live
  // directory.
  RawHttpReply assets =
      bridge->call("POST", "/v1/snapshots/" + id + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n");
  EXPECT_EQ(assets.status, 503);
  EXPECT_EQ(errorCode(assets), "freeformDataMissing");
  // The refused request added nothing, and the earlier snapshot survives the loss of the live
  // data.
  EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), std::vector<std::string>{id});
  // Moved back for the status check below and for TearDown, which compares the directory at its
  // usual place.
  ASSERT_EQ(::rename(live_.at("away").c_str(), live_.data().c_str()), 0);
  // The status looks again by itself within a few seconds.
  EXPECT_EQ(statusEventually(*bridge, "available"), "available");
}

TEST_F(BridgeApiE2E, AtMostFourSnapshotsAreKept) {
  std::unique_ptr<BridgeProcess> bridge = start();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(snapshot(*bridge));
  RawHttpReply refused = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(errorCode(refused), "tooManySnapshots");
  EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots").size(), 4u);
  // Deleting one of the four makes room for exactly the request that was refused before. It is
  // neither the oldest nor the newest, so order plays no part.
  EXPECT_EQ(bridge->call("DELETE", "/v1/snapshots/" + ids[2]).status, 204);
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
}

// A live -wal large enough that every copy takes a while, touched without
// pause: every try sees it change.
TEST_F(BridgeApiE2E, FreeformChangingThroughEveryRetryIsAConflict) {
  {
    FixtureDatabase db(live_.data() + "/boards.db");
    // Set before the board is added, so that its 32 MiB (32 << 20 = 33,554,432 bytes) stay in the
    // -wal.
    db.keepInWal();
    db.addBoard("dddddddd-0000-0000-0000-000000000004", std::string(32 << 20, 'x'), 3.0);
  }
  std::unique_ptr<BridgeProcess> bridge = start();
  std::atomic<bool> touching{true};
  const std::string wal = live_.data() + "/boards.db-wal";
  // No ASSERT may stand between here and the join: it would return early and destroy a joinable
  // thread, which ends the whole test program.
  std::thread toucher([&] {
    // Each pass sets a time one second later than the last, so any two looks at the file with a
    // pass between them see different times. The contents stay untouched.
    int64_t second = 1'000'000'000;
    while (touching.load()) {
      timespec times[2] = {{second, 0}, {second, 0}};
      ++second;
      ::utimensat(AT_FDCWD, wal.c_str(), times, 0);
    }
  });
  auto start = std::chrono::steady_clock::now();
  RawHttpReply reply = bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  auto took = std::chrono::steady_clock::now() - start;
  touching = false;
  // Joined before the baseline is retaken, or the thread could still alter the file afterwards.
  // The new baseline also takes in the board added above.
  toucher.join();
  liveBefore_ = directoryState(live_.data());
  EXPECT_EQ(reply.status, 409) << reply.body;
  EXPECT_EQ(errorCode(reply), "freeformKeptChanging");
  EXPECT_EQ(errorMessage(reply), "Freeform changed while the snapshot was being copied. No live files were modified.");
  // The pauses between the four tries.
  EXPECT_GE(took, 700ms);
  EXPECT_TRUE(listDirectory(bridge->workDirectory() + "/snapshots").empty());
  // With the file at rest the same request succeeds, so the conflict left nothing behind that
  // blocks a later snapshot.
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
}

// Three runs share one cache directory: the first ends in order, the second is killed, and the
// third must know neither's snapshot. Each bridge's scope closes before the next starts, since all
// of them use the same port.
TEST_F(BridgeApiE2E, IdentifiersOfAnotherRunAreUnknownAndItsSnapshotsAreGone) {
  std::string first;
  {
    std::unique_ptr<BridgeProcess> bridge = start();
    first = snapshot(*bridge);
    ASSERT_TRUE(bridge->terminate(5s));
  }
  std::string killed;
  {
    std::unique_ptr<BridgeProcess> bridge = start();
    killed = snapshot(*bridge);
    // SIGKILL cannot be caught, so the bridge has no chance to clean up, and its snapshot is still
    // on disk below.
    bridge->child().signal(SIGKILL);
    bridge->child().wait(5s);
    EXPECT_EQ(listDirectory(bridge->workDirectory() + "/snapshots"), std::vector<std::string>{killed});
    // What a bridge killed while it wrote a board's records leaves.
    writeFile(bridge->workDirectory() + "/snapshots/" + killed + "/.orvalise-records-A0B1C2D3", R"({"boardId")");
  }
  std::unique_ptr<BridgeProcess> bridge = start();
  // Checked before any request is sent: starting up alone must clear both the snapshot and the
  // half-written records.
  EXPECT_TRUE(listDirectory(bridge->workDirectory() + "/snapshots").empty()) << "a killed run's snapshot was left";
  for (const std::string& id : {first, killed}) {
    RawHttpReply reply = bridge->call("GET", "/v1/snapshots/" + id + "/catalog");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(errorCode(reply), "snapshotNotFound");
  }
}

}  // namespace
}  // namespace orvalise::testing
