#include "bridge/api/api_fixture.h"

// What is answered: identifiers, preflights, the status, jobs and the
// clipboard.

namespace orvalise::bridge::api_test {
namespace {

// The snapshot id is fresh, so a lookup would end in 404 snapshotNotFound. A 400 with the
// identifier's own code proves that the form was checked first. An escaped slash such as ..%2f
// stays inside one path segment and reaches that check as part of the identifier.
TEST_F(Api, PathIdentifiersAreProvenBeforeAnythingIsLookedUp) {
  const std::string id = newSnapshotId();
  const std::string board = "aaaaaaaa-0000-0000-0000-000000000001";
  const std::string name = std::string(64, 'a') + ".png";
  const std::string base = "/v1/snapshots/" + id + "/boards/" + board;
  const std::pair<std::string, const char*> cases[] = {
      {"/v1/snapshots/..%2f..%2fetc/catalog", "invalidSnapshotId"},
      {"/v1/snapshots/%2e%2e/catalog", "invalidSnapshotId"},
      {"/v1/snapshots/" + std::string("0F8FAD5B-D9CB-469F-A165-70867728950E") + "/catalog", "invalidSnapshotId"},
      {"/v1/snapshots/0f8fad5bd9cb469fa16570867728950e/catalog", "invalidSnapshotId"},
      {"/v1/snapshots/" + id + "/boards/..%2f..%2f/records", "invalidBoardId"},
      {"/v1/snapshots/" + id + "/boards/%2e%2e/records", "invalidBoardId"},
      {"/v1/snapshots/" + id + "/boards/aaaa/records", "invalidBoardId"},
      {"/v1/snapshots/" + id + "/boards/AAAAAAAA00000000000000000000000A/records", "invalidBoardId"},
      {"/v1/snapshots/" + id + "/boards/a-a-a-a-aaaaaaa-0000-0000-0000-000000000001/records", "invalidBoardId"},
      {"/v1/snapshots/" + id + "/boards/aaaaaaaa-0000-0000-0000-000000000001-/records", "invalidBoardId"},
      {base + "/files/..%2f" + name, "invalidFileName"},
      {base + "/files/%2e%2e%2fsnapshot.json", "invalidFileName"},
      {base + "/files/" + std::string(64, 'A') + ".png", "invalidFileName"},
      {base + "/files/" + std::string(64, 'a') + ".tar.gz", "invalidFileName"},
  };
  // All the paths match a route, so the code tells which of the three identifiers was refused.
  for (const auto& [path, expected] : cases) {
    Answer answer = this->answer(request("GET", path));
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(code(answer), expected) << path;
  }
  // The canonical form in upper case is a board.
  EXPECT_EQ(code(answer(request("GET", "/v1/snapshots/" + id + "/boards/AAAAAAAA-0000-0000-0000-00000000000A/records"))),
            "snapshotNotFound");
  // A literal slash starts a new segment, unlike %2f above, and an empty file name is no name.
  // These paths get 404 rather than an identifier's 400.
  for (const std::string& path : {"/v1/snapshots/" + id + "/../status", base + "/files/a/b.png", base + "/files/"}) {
    EXPECT_EQ(answer(request("GET", path)).status, 404) << path;
  }
}

// The board here is "b", which a GET would refuse as malformed. The preflight still succeeds,
// because it depends on the route and not on the identifiers. The methods listed are the same for
// all routes, even for this one, which is read with GET.
TEST_F(Api, PreflightOnEveryRouteAndOnlyThere) {
  Answer preflight =
      answer(request("OPTIONS", "/v1/snapshots/" + newSnapshotId() + "/boards/b/records",
                     {{"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Private-Network", "true"}}));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.field("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(preflight.field("Access-Control-Allow-Methods"), "GET, POST, DELETE");
  EXPECT_EQ(preflight.field("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(preflight.field("Access-Control-Max-Age"), "600");
  // HTTP forbids Content-Length on a 204.
  EXPECT_EQ(preflight.field("Content-Length"), std::nullopt);
  EXPECT_EQ(answer(request("OPTIONS", "/v1/other")).status, 404);
}

// The status comes from memory and follows a change within a few seconds:
// each answer asks for a new look once the last is old enough.
TEST_F(Api, StatusSaysWhereFreeformsDataStands) {
  auto status = [&] { return nlohmann::json::parse(answer(request("GET", "/v1/status")).body).at("freeformData"); };
  // Asks every 50 ms for up to 30 s. The asking is what brings about the new look, so sleeping
  // once and asking once would not do. The last status is returned, so that a failure shows the
  // value it got stuck on.
  auto eventually = [&](const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status();
  };
  EXPECT_EQ(answer(request("GET", "/v1/status")).body,
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"missing","paired":true})");
  platform::createDirectory(scratch_.at("data"));
  // A directory where the database file belongs: something is there, but it cannot be read as a
  // file, so the answer is neither missing nor available.
  platform::createDirectory(scratch_.at("data/boards.db"));
  EXPECT_EQ(eventually("inaccessible"), "inaccessible");
  platform::removeTree(scratch_.at("data/boards.db"));
  // One byte is enough for "available": the status tells whether the file can be reached, not
  // whether it is a sound database.
  testing::writeFile(scratch_.at("data/boards.db"), "x");
  EXPECT_EQ(eventually("available"), "available");
}

TEST_F(Api, WithoutDataASnapshotIsRefusedWithNothingMade) {
  Answer answer = this->answer(request("POST", "/v1/snapshots", {{"Content-Length", "0"}}));
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(code(answer), "freeformDataMissing");
  EXPECT_EQ(nlohmann::json::parse(answer.body).at("message"),
            "Freeform database is unavailable. No files were modified.");
  // The refusal must come before a directory for the snapshot is made, or failed attempts would
  // pile up on disk.
  EXPECT_TRUE(testing::listDirectory(scratch_.path()).empty());
}

TEST_F(Api, OneJobAtATimeFromTheMomentItStarts) {
  clipboard_ = {{{"com.apple.freeform.board", "abc"}}};
  // Waiting for a worker, a job keeps no other out.
  Decision waiting = api_.decide(request("POST", "/v1/clipboard"));
  ASSERT_TRUE(waiting.work);
  EXPECT_EQ(answer(request("POST", "/v1/clipboard")).status, 200);

  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  onOpen_ = [&] {
    std::unique_lock lock(mutex);
    if (inside) return;  // only the first job is held
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  Answer held;
  std::thread running([&] { held = answer(request("POST", "/v1/clipboard")); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inside; }));
  }
  // Preserving assets is a job too.
  std::shared_ptr<SnapshotArea> area = snapshots_.prepare();
  snapshots_.publish(area);
  const std::string assets = "/v1/snapshots/" + area->id() + "/boards/aaaaaaaa-0000-0000-0000-000000000001/assets";
  for (const std::string& path : {std::string("/v1/clipboard"), std::string("/v1/snapshots"), assets}) {
    Answer refused = answer(request("POST", path));
    EXPECT_EQ(refused.status, 429) << path;
    EXPECT_EQ(code(refused), "jobRunning");
  }
  // Reads go on beside the job.
  EXPECT_EQ(answer(request("GET", "/v1/status")).status, 200);
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  running.join();
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(answer(request("POST", "/v1/clipboard")).status, 200);
}

TEST_F(Api, TheClipboardGivesTheCaptureDocument) {
  // The explicit length of 3 keeps the leading zero byte, which would otherwise end the string.
  // Together with 0xff it checks that binary data survives the encoding.
  const std::vector<std::pair<std::string, std::string>> flavors = {{"public.utf8-plain-text", "hi"},
                                                                    {"com.apple.drawing", std::string("\0/\xff", 3)}};
  clipboard_ = flavors;
  Answer answer = this->answer(request("POST", "/v1/clipboard"));
  EXPECT_EQ(answer.status, 200);
  FakeClipboard same(flavors);
  // The expected document is built from an equal clipboard by the capture code itself, so the
  // route must add and change nothing.
  EXPECT_EQ(answer.body, capture::encodeCapture(capture::capture(same)));
  EXPECT_EQ(answer.field("Content-Type"), "application/json");

  // Plain text alone holds nothing to capture. That is the content's fault and gives 422, while a
  // clipboard that cannot be opened, as below, gives 500.
  clipboard_ = {{{"public.utf8-plain-text", "hi"}}};
  Answer refused = this->answer(request("POST", "/v1/clipboard"));
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(code(refused), "noFreeformFlavor");
  EXPECT_EQ(nlohmann::json::parse(refused.body).at("message"), std::string(capture::kCaptureFailureAdvice));

  clipboard_.reset();
  Answer unreachable = this->answer(request("POST", "/v1/clipboard"));
  EXPECT_EQ(unreachable.status, 500);
  EXPECT_EQ(code(unreachable), "clipboardUnreachable");
}

}  // namespace
}  // namespace orvalise::bridge::api_test
