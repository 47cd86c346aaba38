// The bridge's test build with its workers held on purpose: a library
// preloaded into it makes every open below a gate's path wait until the test
// lets it go, so that requests run or wait for a worker exactly as long as a
// test needs. A browser forgotten while its requests were admitted gets
// nothing more from them, and the bridge runs and queues as many requests as
// its API document says. Linux's own: the library is preloaded.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>

#include <algorithm>

#include "platform/files/files.h"
#include "tests/bridge_api_fixture.h"
#include "tests/support/notification_recorder.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using namespace bridge_api;

class HeldWorkersLinux : public BridgeApiE2E {
 protected:
  void SetUp() override {
    BridgeApiE2E::SetUp();
    RunOptions options;
    options.environment = {{"LD_PRELOAD", ORVALISE_SLOW_READS_LIBRARY},
                           {"ORVALISE_TEST_HOLD_DIRECTORY", gates_.path()},
                           {"ASAN_OPTIONS", sanitizerOptionsWith("verify_asan_link_order=0")}};
    bridge_ = start("orvalise-mac-fixture", options);
    first_ = snapshot(*bridge_);
    second_ = snapshot(*bridge_);
    RawHttpReply report = bridge_->call("POST", base(first_) + "/boards/" + kBoard + "/assets", "Content-Length: 0\r\n");
    ASSERT_EQ(report.status, 200) << report.body;
    file_ = base(first_) + "/boards/" + kBoard + "/" + Json::parse(report.body).at("assets")[0].at("file").get<std::string>();
  }

  static std::string base(const std::string& id) { return "/v1/snapshots/" + id; }
  // The directory of the snapshot and everything made from it.
  std::string area(const std::string& id) const { return bridge_->workDirectory() + "/snapshots/" + id + "/"; }

  // Every open below the snapshot's area waits until the gate is opened.
  void closeGate(const std::string& name, const std::string& id) {
    // Named last, so that the library never reads a gate half written.
    writeFile(gates_.at(name + ".part"), area(id));
    ASSERT_EQ(::rename(gates_.at(name + ".part").c_str(), gates_.at(name + ".gate").c_str()), 0);
  }
  void openGate(const std::string& name) { ASSERT_EQ(::unlink(gates_.at(name + ".gate").c_str()), 0); }
  // How many opens have waited at a gate so far.
  size_t held() const {
    const std::string lines = platform::itemExists(gates_.at("held")) ? readFile(gates_.at("held")) : "";
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
  }

  // A request of the paired browser on a connection of its own, its answer
  // read later.
  platform::UniqueFd ask(const std::string& method, const std::string& path) const {
    platform::UniqueFd fd =
        sendRequest(BridgeProcess::kPort, httpRequest(method, path, webAppOrigin,
                                                      bearer(bridge_->token()) +
                                                          (method == "POST" ? "Content-Length: 0\r\n" : "")));
    EXPECT_TRUE(fd) << method << " " << path;
    return fd;
  }
  // Once the status asked now is answered, every request sent before it has
  // been read, and admitted or refused: the bridge reads its connections in
  // the order it accepted them.
  void settle() const { EXPECT_EQ(bridge_->call("GET", "/v1/status").status, 200); }

  RunResult forgetBrowsers() const {
    RunOptions options;
    options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
    options.timeout = 20s;
    return run({binary("orvalise-mac-fixture"), "forget-browsers"}, options);
  }

  // Requests that read the first snapshot, which start and then wait at its
  // gate: each one's token was checked, and is checked again before what it
  // read goes out.
  std::vector<platform::UniqueFd> holdReaders() {
    std::vector<platform::UniqueFd> readers;
    readers.push_back(ask("GET", base(first_) + "/catalog"));
    readers.push_back(ask("GET", base(first_) + "/boards/" + kBoard + "/records"));
    readers.push_back(ask("GET", file_));
    return readers;
  }
  // Requests of every kind that wait for a worker behind them: reads, and
  // jobs and a deletion that would change something.
  std::vector<platform::UniqueFd> queueEveryKind() {
    std::vector<platform::UniqueFd> queued = holdReaders();
    queued.push_back(ask("POST", base(second_) + "/boards/" + kBoard + "/assets"));
    queued.push_back(ask("POST", "/v1/snapshots"));
    queued.push_back(ask("DELETE", base(second_)));
    return queued;
  }
  // Each refused as a browser that is no longer paired, and nothing changed.
  void expectRefused(std::vector<platform::UniqueFd>& requests) {
    for (size_t i = 0; i < requests.size(); ++i) {
      RawHttpReply reply = receiveReply(requests[i].get());
      EXPECT_EQ(reply.status, 401) << "request " << i << ": " << reply.head;
      EXPECT_EQ(errorCode(reply), "pairingRequired") << "request " << i;
    }
    EXPECT_FALSE(platform::itemExists(area(second_) + "assets/" + kBoard)) << "assets were preserved";
    EXPECT_EQ(listDirectory(bridge_->workDirectory() + "/snapshots"),
              (std::vector<std::string>{std::min(first_, second_), std::max(first_, second_)}));
    EXPECT_EQ(listDirectory(area(first_)), (std::vector<std::string>{"assets", "snapshot"}));
  }

  ScratchDir gates_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::string first_;
  std::string second_;
  std::string file_;
};

// forget-browsers while four reads of the browser run and six more wait.
TEST_F(HeldWorkersLinux, AfterForgetBrowsersNothingAdmittedEarlierIsAnswered) {
  closeGate("first", first_);
  std::vector<platform::UniqueFd> running = holdReaders();
  running.push_back(ask("GET", base(first_) + "/catalog"));
  ASSERT_TRUE(eventually([&] { return held() == 4; })) << held() << " held";
  std::vector<platform::UniqueFd> queued = queueEveryKind();
  settle();
  RunResult forgot = forgetBrowsers();
  EXPECT_EQ(forgot.out, "Forgot 1 paired browser.\n") << forgot.err;
  openGate("first");
  expectRefused(running);
  expectRefused(queued);
}

// DELETE /v1/pairing waits for a worker with the browser's other requests
// behind it. One worker is let go: it answers its read, then takes the
// DELETE. The others are let go only once the DELETE is answered.
TEST_F(HeldWorkersLinux, RequestsQueuedBehindDeletePairingAreRefused) {
  closeGate("first", first_);
  closeGate("second", second_);
  std::vector<platform::UniqueFd> running = holdReaders();
  platform::UniqueFd last = ask("GET", base(second_) + "/catalog");
  ASSERT_TRUE(eventually([&] { return held() == 4; })) << held() << " held";
  platform::UniqueFd forget = ask("DELETE", "/v1/pairing");
  settle();
  std::vector<platform::UniqueFd> queued = queueEveryKind();
  settle();
  openGate("second");
  EXPECT_EQ(receiveReply(last.get()).status, 200) << "still paired when it was read";
  EXPECT_EQ(receiveReply(forget.get()).status, 204);
  openGate("first");
  expectRefused(running);
  expectRefused(queued);
}

// A snapshot deleted while a read of it runs is gone for every later
// request at once, and from disk once that read has its whole answer.
TEST_F(HeldWorkersLinux, AReadAlreadyRunningFinishesAfterItsSnapshotIsDeleted) {
  const std::string records = base(first_) + "/boards/" + kBoard + "/records";
  const RawHttpReply whole = bridge_->call("GET", records);
  ASSERT_EQ(whole.status, 200);
  closeGate("first", first_);
  platform::UniqueFd reading = ask("GET", records);
  ASSERT_TRUE(eventually([&] { return held() == 1; })) << held() << " held";
  platform::UniqueFd deleting = ask("DELETE", base(first_));
  EXPECT_EQ(receiveReply(deleting.get()).status, 204);
  EXPECT_EQ(bridge_->call("GET", base(first_) + "/catalog").status, 404);
  openGate("first");
  const RawHttpReply read = receiveReply(reading.get());
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_TRUE(read.body == whole.body) << read.body.size() << " of " << whole.body.size() << " bytes";
  EXPECT_TRUE(eventually([&] { return !platform::itemExists(area(first_)); })) << "the snapshot stayed";
}

// Preserving assets is the one job of its time, like a snapshot: one asked
// for meanwhile is refused, and taken once the assets are out.
TEST_F(HeldWorkersLinux, ASnapshotIsRefusedWhileAssetsArePreserved) {
  closeGate("second", second_);
  platform::UniqueFd assets = ask("POST", base(second_) + "/boards/" + kBoard + "/assets");
  ASSERT_TRUE(eventually([&] { return held() >= 1; })) << held() << " held";
  const RawHttpReply refused = bridge_->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(errorCode(refused), "jobRunning");
  openGate("second");
  EXPECT_EQ(receiveReply(assets.get()).status, 200);
  EXPECT_EQ(bridge_->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
}

// The numbers the API document gives: 4 requests run at once and 32 wait for
// a worker; the next one is answered 503 at once.
TEST_F(HeldWorkersLinux, FourRequestsRunAndThirtyTwoWaitAndTheNextIsBusy) {
  closeGate("first", first_);
  std::vector<platform::UniqueFd> admitted;
  for (int i = 0; i < 4; ++i) admitted.push_back(ask("GET", base(first_) + "/catalog"));
  // Only once the four have left the queue for a worker.
  ASSERT_TRUE(eventually([&] { return held() == 4; })) << held() << " held";
  for (int i = 0; i < 32; ++i) admitted.push_back(ask("GET", base(first_) + "/catalog"));
  settle();
  platform::UniqueFd refused = ask("GET", base(first_) + "/catalog");
  RawHttpReply busy = receiveReply(refused.get());
  EXPECT_EQ(busy.status, 503) << busy.head;
  EXPECT_EQ(errorCode(busy), "busy");
  EXPECT_EQ(busy.header("Retry-After"), "1");
  for (const platform::UniqueFd& fd : admitted) {
    pollfd entry{fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "an admitted request was answered while every worker was held";
  }
  EXPECT_EQ(held(), 4u) << "more requests ran at once than the bridge has workers";
  openGate("first");
  for (const platform::UniqueFd& fd : admitted) EXPECT_EQ(receiveReply(fd.get()).status, 200);
}

}  // namespace
}  // namespace orvalise::testing
