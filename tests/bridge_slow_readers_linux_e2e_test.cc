// The test build against a live Freeform directory, under clients that stop
// reading a large download, read it in bursts or slowly, or pile requests up
// behind it: the helper's status and the web app's catalog must still be
// answered about as fast as without them, and a slow reader gets the whole
// download. Reading /proc for the bridge's memory makes these Linux's own
// (CTest label "linux-tools").

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process/process_limits.h"
#include "platform/unique_fd.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::UniqueFd connectToBridge() { return connectLoopback(BridgeProcess::kPort); }

// AddressSanitizer's shadow memory and quarantine make a sanitized bridge's
// memory say nothing of the released one's: there it is only recorded.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTheReleasedOne = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsTheReleasedOne = false;
#else
constexpr bool kMemoryIsTheReleasedOne = true;
#endif
#else
constexpr bool kMemoryIsTheReleasedOne = true;
#endif

// The bridge's resident memory now, from /proc.
size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::chrono::milliseconds slowestOf(const std::vector<std::chrono::milliseconds>& times) {
  return times.empty() ? std::chrono::milliseconds(0) : *std::max_element(times.begin(), times.end());
}

// Reads from the connection until `count` bytes came or it ended; how many
// came.
size_t readBytes(int fd, size_t count) {
  std::string buffer(1 << 20, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), count - got), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// What the slow clients below download: a preserved picture of 64 MiB, or
// the records of a board with 40 MiB of them.
enum class Download { file, records };
void PrintTo(Download download, std::ostream* out) { *out << (download == Download::file ? "a file" : "records"); }

// The clients below download a large answer slowly or not at all, while the
// helper's status and the web app's catalog are asked for. Reading /proc for
// the bridge's memory makes these Linux's own.
class SlowReadersLinux : public ::testing::TestWithParam<Download> {
 protected:
  static constexpr size_t kAssetBytes = size_t{64} << 20;

  void SetUp() override {
    platform::raiseOpenFileLimit(2048);
    if (GetParam() == Download::file) {
      std::string picture(kAssetBytes, '\0');
      for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 7919) >> 8);
      for (const char* asset : {LiveFreeform::kPng, LiveFreeform::kPngTwin}) {
        std::ofstream(live_.assets() + "/" + uppercased(asset) + ".png", std::ios::binary | std::ios::trunc) << picture;
      }
    } else {
      addLargeRecords(live_.data() + "/boards.db", LiveFreeform::kBoard);
    }
    RunOptions options;
    options.environment.emplace("ORVALISE_FREEFORM_DATA", live_.data());
    bridge_ = std::make_unique<BridgeProcess>("orvalise-mac-fixture", webAppOrigin, cache_.path(), options);
    RawHttpReply created = bridge_->call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
    ASSERT_EQ(created.status, 201) << created.body;
    base_ = "/v1/snapshots/" + nlohmann::json::parse(created.body).at("id").get<std::string>();
    if (GetParam() == Download::file) {
      RawHttpReply report = bridge_->call("POST", base_ + "/boards/" + LiveFreeform::kBoard + "/assets",
                                          "Content-Length: 0\r\n");
      ASSERT_EQ(report.status, 200) << report.body;
      const nlohmann::json assets = nlohmann::json::parse(report.body).at("assets");
      for (const auto& asset : assets) {
        if (asset.contains("file")) {
          download_ = base_ + "/boards/" + LiveFreeform::kBoard + "/" + asset.at("file").get<std::string>();
        }
      }
      ASSERT_FALSE(download_.empty()) << report.body;
    } else {
      download_ = base_ + "/boards/" + LiveFreeform::kBoard + "/records";
    }
    // Read at once, for the size of the body a slow client must get.
    RawHttpReply whole = bridge_->call("GET", download_);
    ASSERT_EQ(whole.status, 200) << whole.head;
    downloadBytes_ = whole.body.size();
    ASSERT_GT(downloadBytes_, size_t{40} << 20);
  }

  // Items of 64 KiB of the board's data, committed: 40 MiB of records.
  static void addLargeRecords(const std::string& database, const char* board) {
    FixtureDatabase db(database);
    db.exec("BEGIN");
    std::string data(64 * 1024, '\0');
    for (int n = 0; n < 480; ++n) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + static_cast<size_t>(n)) >> 8);
      db.addItem(board, numberedUuid('d', n), FixtureDatabase::Value::Blob(data));
    }
    db.exec("COMMIT");
  }

  // One request on a fresh connection, timed to the end of its answer. A
  // busy answer is taken as the web app takes it: asked again once its
  // Retry-After has passed, the wait counted.
  std::chrono::milliseconds timed(const std::string& path, int expected) {
    const auto start = Clock::now();
    std::optional<RawHttpReply> reply = sendRawHttp(BridgeProcess::kPort, httpRequest("GET", path, webAppOrigin, bearer(bridge_->token())));
    for (int retry = 0; retry < 2 && reply && reply->status == 503 && reply->header("Retry-After"); ++retry) {
      ++busy_;
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(*reply->header("Retry-After"))));
      reply = sendRawHttp(BridgeProcess::kPort, httpRequest("GET", path, webAppOrigin, bearer(bridge_->token())));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_TRUE(reply) << path;
    if (reply) {
      EXPECT_EQ(reply->status, expected) << path << "\n" << reply->head << reply->body;
    }
    return took;
  }

  // A download whose answer has begun to arrive, and which then reads
  // nothing: the bridge's side of it fills and stays full.
  platform::UniqueFd stalledDownload() {
    platform::UniqueFd fd = connectToBridge();
    EXPECT_TRUE(fd);
    const std::string request = "GET " + download_ + " HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: " + webAppOrigin +
                                "\r\n" + bearer(bridge_->token()) + "Connection: close\r\n\r\n";
    EXPECT_EQ(::send(fd.get(), request.data(), request.size(), kSendFlags), static_cast<ssize_t>(request.size()));
    pollfd entry{fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 10'000), 1) << "the download never began";
    return fd;
  }

  // While `attacking` holds, the helper's status and the web app's catalog
  // are answered, and the bridge stays small. A starved worker shows in
  // seconds: an answer made behind a client the bridge waits for takes the
  // 5 s that client used to be given, or the 30 s of a stalled send, where a
  // bridge whose workers never wait for a client answers in milliseconds,
  // also under AddressSanitizer on a busy machine. The bounds sit between;
  // bench/bridge_slow_readers.sh has the figures of a quiet machine.
  void expectServedAsUsual(const std::function<bool()>& attacking) {
    std::vector<std::chrono::milliseconds> statuses, catalogs;
    size_t resident = 0;
    do {
      statuses.push_back(timed("/v1/status", 200));
      catalogs.push_back(timed(base_ + "/catalog", 200));
      resident = std::max(resident, residentBytes(bridge_->child().pid()));
      std::this_thread::sleep_for(100ms);
    } while (attacking() && statuses.size() < 200);
    ::testing::Test::RecordProperty("slowestStatusMs", static_cast<int>(slowestOf(statuses).count()));
    ::testing::Test::RecordProperty("slowestCatalogMs", static_cast<int>(slowestOf(catalogs).count()));
    ::testing::Test::RecordProperty("residentMiB", static_cast<int>(resident >> 20));
    EXPECT_LT(slowestOf(statuses), 2s);
    EXPECT_LT(slowestOf(catalogs), 2500ms);
    EXPECT_GT(resident, 0u);
    if (kMemoryIsTheReleasedOne) {
      EXPECT_LT(resident, size_t{64} << 20);
    }
  }

  // Reads a download that was left waiting to its end: it must be whole.
  void expectWhole(int fd) {
    std::string head;
    char byte;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) head += byte;
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    if (head.find("\r\nTransfer-Encoding: chunked\r\n") == std::string::npos) {
      EXPECT_EQ(readBytes(fd, downloadBytes_ + 1), downloadBytes_) << "the download was cut";
      return;
    }
    // Records go out as they are written: whole when they end with the last chunk.
    std::string body;
    std::string buffer(64 * 1024, '\0');
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) body.append(buffer.data(), static_cast<size_t>(n));
    std::optional<std::string> whole = dechunked(body);
    ASSERT_TRUE(whole) << "the download was cut";
    EXPECT_EQ(whole->size(), downloadBytes_);
  }

  LiveFreeform live_;
  ScratchDir cache_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::string base_;
  std::string download_;
  size_t downloadBytes_ = 0;
  int busy_ = 0;  // busy answers timed() was given
};

// Longer than any client was ever left waiting with a worker on its answer.
constexpr auto kStall = 6s;

TEST_P(SlowReadersLinux, StalledDownloadsHoldNoWorker) {
  std::vector<platform::UniqueFd> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(stalledDownload());
  const auto start = Clock::now();
  expectServedAsUsual([&] { return Clock::now() - start < kStall; });
  // Jobs too: a snapshot is taken beside them.
  EXPECT_EQ(bridge_->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 201);
  // And the stalled downloads were only waiting: read now, each is whole.
  for (const platform::UniqueFd& fd : stalled) expectWhole(fd.get());
}

// 8 MiB, then a pause, over and over: slower than the original bursts of
// 8 MiB every 20 s only in the pause, which is long enough here to leave
// every download's answer waiting on its client most of the time.
TEST_P(SlowReadersLinux, ReadersInBurstsHoldNoWorker) {
  std::vector<platform::UniqueFd> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(stalledDownload());
  std::atomic<bool> reading{true};
  std::atomic<int> bursts{0};
  std::thread burster([&] {
    while (reading.load() && bursts.load() < 4) {
      for (const platform::UniqueFd& fd : readers) EXPECT_EQ(readBytes(fd.get(), size_t{8} << 20), size_t{8} << 20);
      ++bursts;
      for (int i = 0; i < 20 && reading.load(); ++i) std::this_thread::sleep_for(100ms);
    }
  });
  expectServedAsUsual([&] { return bursts.load() < 4; });
  reading = false;
  burster.join();
  EXPECT_EQ(bursts.load(), 4);
}

// 4 stalled downloads and 252 connections that ask for the catalog and never
// read: together the connection cap. Every one of the 252 is answered (or
// refused as busy) in about the time of the catalogs themselves, since no
// worker waits for a stalled download; then the web app's catalog is never
// refused as busy, and the helper's connection and the web app's still get
// in.
TEST_P(SlowReadersLinux, StalledDownloadsWithQueuedRequestsBehindThem) {
  std::vector<platform::UniqueFd> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(stalledDownload());
  const std::string request =
      "GET " + base_ + "/catalog HTTP/1.1\r\nHost: 127.0.0.1:48117\r\nOrigin: " + webAppOrigin + "\r\n" +
      bearer(bridge_->token()) + "\r\n";
  std::vector<platform::UniqueFd> queued;
  const auto sent = Clock::now();
  for (int i = 0; i < 252; ++i) {
    queued.push_back(connectToBridge());
    ASSERT_TRUE(queued.back()) << i;
    ASSERT_EQ(::send(queued.back().get(), request.data(), request.size(), kSendFlags),
              static_cast<ssize_t>(request.size()));
  }
  std::vector<pollfd> entries;
  for (const platform::UniqueFd& fd : queued) entries.push_back({fd.get(), POLLIN, 0});
  const bool drained = eventually(
      [&] {
        ::poll(entries.data(), entries.size(), 0);
        return std::all_of(entries.begin(), entries.end(), [](const pollfd& entry) { return entry.revents != 0; });
      },
      10s);
  const auto tookToDrain = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  ::testing::Test::RecordProperty("drainedMs", static_cast<int>(tookToDrain.count()));
  EXPECT_TRUE(drained);
  EXPECT_LT(tookToDrain, 2500ms);
  const auto start = Clock::now();
  expectServedAsUsual([&] { return Clock::now() - start < 3s; });
  EXPECT_EQ(busy_, 0);
  // Every one of them was answered, refused as busy or made room; none was
  // left without a word.
  size_t answered = 0, busy = 0, gaveWay = 0;
  for (const platform::UniqueFd& fd : queued) {
    char head[13] = {};
    ssize_t n = ::recv(fd.get(), head, 12, MSG_DONTWAIT);
    if (n <= 0) {
      ++gaveWay;
    } else if (std::string_view(head, 12) == "HTTP/1.1 200") {
      ++answered;
    } else if (std::string_view(head, 12) == "HTTP/1.1 503") {
      ++busy;
    }
  }
  ::testing::Test::RecordProperty("answered", static_cast<int>(answered));
  ::testing::Test::RecordProperty("busy", static_cast<int>(busy));
  ::testing::Test::RecordProperty("gaveWay", static_cast<int>(gaveWay));
  EXPECT_EQ(answered + busy + gaveWay, 252u);
  EXPECT_GT(answered, 0u);
  for (const platform::UniqueFd& fd : stalled) expectWhole(fd.get());
}

// Records read slowly arrive whole and byte for byte as extract writes
// them: a little at a time over a receive window that never grows, with a
// pause longer than any client was ever given, as a background tab or a
// parser that holds back does.
TEST_P(SlowReadersLinux, ADownloadReadSlowlyArrivesWhole) {
  platform::UniqueFd fd = connectLoopback(BridgeProcess::kPort, 64 * 1024);
  ASSERT_TRUE(fd);
  const std::string request = httpRequest("GET", download_, webAppOrigin, bearer(bridge_->token()));
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), kSendFlags), static_cast<ssize_t>(request.size()));
  std::string received;
  std::string buffer(32 * 1024, '\0');
  bool paused = false;
  for (ssize_t n; (n = ::recv(fd.get(), buffer.data(), buffer.size(), 0)) > 0;) {
    received.append(buffer.data(), static_cast<size_t>(n));
    if (!paused && received.size() > (size_t{4} << 20)) {
      paused = true;
      std::this_thread::sleep_for(kStall);
    }
    std::this_thread::sleep_for(1ms);
  }
  const size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  // Records go out as they are written, in chunks, ended by the last one.
  if (received.substr(0, headEnd).find("\r\nTransfer-Encoding: chunked") != std::string::npos) {
    std::optional<std::string> body = dechunked(std::string_view(received).substr(headEnd + 4));
    ASSERT_TRUE(body) << "the download was cut";
    received = received.substr(0, headEnd + 4) + *body;
  }
  ASSERT_EQ(received.size() - headEnd - 4, downloadBytes_) << "the download was cut";
  if (GetParam() == Download::records) {
    const std::string snapshot = bridge_->snapshotDirectory(base_.substr(std::string("/v1/snapshots/").size()));
    const std::string extracted = cache_.at("extracted.json");
    RunResult extract = run({binary("orvalise-archive-helper-fixture"), "extract", snapshot, LiveFreeform::kBoard, extracted});
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    EXPECT_TRUE(received.compare(headEnd + 4, std::string::npos, readFile(extracted)) == 0) << "not the bytes extract writes";
  }
}

// A download paused with much of it still to come, then the browser is
// forgotten, by forget-browsers (seen by the bridge through the list file
// alone: nothing asks it meanwhile) or by DELETE /v1/pairing from another
// connection. Read again, the download ends short: what the sockets already
// held, and then the close.
TEST_P(SlowReadersLinux, ForgettingTheBrowserCutsItsDownloadShort) {
  for (const bool byForgetBrowsers : {true, false}) {
    SCOPED_TRACE(byForgetBrowsers ? "forget-browsers" : "DELETE /v1/pairing");
    if (!byForgetBrowsers) bridge_->pair();
    platform::UniqueFd fd = stalledDownload();
    // Until the bridge's side is full and the answer waits on the client.
    std::this_thread::sleep_for(500ms);
    if (byForgetBrowsers) {
      RunOptions options;
      options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
      RunResult forgot = run({binary("orvalise-mac-fixture"), "forget-browsers"}, options);
      ASSERT_EQ(forgot.out, "Forgot 1 paired browser.\n") << forgot.err;
      // Far longer than the bridge takes to see the list change.
      std::this_thread::sleep_for(3s);
    } else {
      ASSERT_EQ(bridge_->call("DELETE", "/v1/pairing").status, 204);
    }
    std::string head;
    char byte;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd.get(), &byte, 1, 0) == 1) head += byte;
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    const size_t got = readBytes(fd.get(), downloadBytes_ + 1);
    ::testing::Test::RecordProperty(byForgetBrowsers ? "bytesAfterForgetBrowsers" : "bytesAfterDelete",
                                    static_cast<int>(got));
    EXPECT_LT(got, downloadBytes_) << "a forgotten browser got the whole download";
    // readBytes ended at the close, not at a byte count.
    EXPECT_LE(::recv(fd.get(), &byte, 1, 0), 0);
    EXPECT_EQ(bridge_->call("GET", "/v1/status").status, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(, SlowReadersLinux, ::testing::Values(Download::file, Download::records),
                         [](const ::testing::TestParamInfo<Download>& info) {
                           return info.param == Download::file ? "File" : "Records";
                         });

}  // namespace
}  // namespace orvalise::testing
