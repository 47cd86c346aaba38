// The web app's export as a real browser runs it: headless Chromium loads a
// test page from the bridge test build's web app origin (a loopback origin
// served here), the page pairs (the code comes from the notice on the test's
// private session bus, handed to the page by the page's own server as the
// user would type it), keeps its token, runs the whole flow with fetch and
// writes what it got into the DOM. Loaded again, it pairs no more. The same
// page from another origin must be refused by the browser, and its requests
// must change nothing and show no code. And the same origin taken as a public
// one, as the real web app is, behind Local Network Access.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/files/sha256.h"
#include "platform/net/loopback_socket.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/notification_recorder.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The flow, as the web app's export page would run it. Each step records its
// status and a SHA-256 of the bytes it received, or the error it met.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>export</title></head><body>
<pre id="result">running</pre>
<script>
const api = 'http://127.0.0.1:48117/v1';
const board = '@BOARD@';
const out = {};
const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
const sha256 = async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes));
async function step(name, work) {
  try { out[name] = await work(); } catch (error) { out[name] = {error: String(error)}; }
}
(async () => {
  let token = localStorage.getItem('orvalise-bridge-token');
  const auth = () => (token ? {Authorization: 'Bearer ' + token} : {});
  await step('status', async () => {
    const r = await fetch(api + '/status', {headers: auth()});
    return {status: r.status, body: await r.text()};
  });
  if (!(out.status.body || '').includes('"paired":true')) {
    await step('pairing', async () => {
      const r = await fetch(api + '/pairings', {method: 'POST'});
      return {status: r.status, body: await r.json()};
    });
    const id = out.pairing.body && out.pairing.body.id;
    if (id) {
      // What the user reads from the notice and types in.
      const code = await (await fetch('/code')).text();
      await step('token', async () => {
        const r = await fetch(api + '/pairings/' + id + '/token', {
          method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({code})});
        const body = await r.json();
        token = body.token;
        localStorage.setItem('orvalise-bridge-token', token);
        return {status: r.status, format: body.format, length: token.length};
      });
    }
  }
  await step('created', async () => {
    const r = await fetch(api + '/snapshots', {method: 'POST', headers: auth()});
    return {status: r.status, id: (await r.json()).id};
  });
  const id = out.created.id;
  if (id) {
    const base = api + '/snapshots/' + id;
    await step('catalog', async () => {
      const r = await fetch(base + '/catalog', {headers: auth()});
      return {status: r.status, sha256: await sha256(await r.arrayBuffer())};
    });
    await step('records', async () => {
      const r = await fetch(base + '/boards/' + board + '/records', {headers: auth()});
      return {status: r.status, disposition: r.headers.get('Content-Disposition'),
              sha256: await sha256(await r.arrayBuffer())};
    });
    await step('assets', async () => {
      const r = await fetch(base + '/boards/' + board + '/assets', {method: 'POST', headers: auth()});
      const bytes = await r.arrayBuffer();
      const report = JSON.parse(new TextDecoder().decode(bytes));
      return {status: r.status, sha256: await sha256(bytes), file: report.assets[0].file};
    });
    await step('file', async () => {
      const r = await fetch(base + '/boards/' + board + '/' + out.assets.file, {headers: auth()});
      return {status: r.status, type: r.headers.get('Content-Type'), sha256: await sha256(await r.arrayBuffer())};
    });
    await step('deleted', async () => ({status: (await fetch(base, {method: 'DELETE', headers: auth()})).status}));
    await step('afterDelete', async () => {
      const r = await fetch(base + '/catalog', {headers: auth()});
      return {status: r.status, code: (await r.json()).code};
    });
  }
  document.getElementById('result').textContent = JSON.stringify(out);
})();
</script></body></html>
)";

// Serves the page, for any host name, on 127.0.0.1:port until destroyed, and
// at /code the code of the next pairing notice, once it is shown.
class PageServer {
 public:
  PageServer(int port, std::string page, const NotificationRecorder& notices)
      : listener_(platform::listenOnLoopback(port, 16)), page_(std::move(page)), notices_(notices) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stopping_ = true;
    thread_.join();
  }

 private:
  void serve() {
    while (!stopping_) {
      std::vector<pollfd> entry{{listener_.get(), POLLIN, 0}};
      platform::waitForEvents(entry, 100);
      int error = 0;
      platform::UniqueFd connection = platform::acceptConnection(listener_.get(), error);
      if (!connection) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        std::vector<pollfd> readable{{connection.get(), POLLIN, 0}};
        platform::waitForEvents(readable, 2000);
        platform::IoResult got = platform::receiveSome(connection.get(), buffer, sizeof buffer);
        if (got.status != platform::IoStatus::progressed) break;
        head.append(buffer, got.bytes);
      }
      const bool isPage = head.rfind("GET /export.html ", 0) == 0;
      std::string body = isPage ? page_ : "";
      bool found = isPage;
      if (head.rfind("GET /code ", 0) == 0) {
        // The page asks once it has started a pairing; the notice follows
        // within moments.
        if (std::optional<NotificationRecorder::Notice> notice = notices_.waitForNotice(codesGiven_, 10s)) {
          body = NotificationRecorder::codeOf(*notice);
          found = true;
          ++codesGiven_;
        }
      }
      const std::string answer =
          std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
          "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      platform::sendAll(connection.get(), answer.data(), answer.size(), 5s);
    }
  }

  platform::UniqueFd listener_;
  std::string page_;
  const NotificationRecorder& notices_;
  size_t codesGiven_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

int originPort() {
  const std::string origin = webAppOrigin;
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// What the page wrote into the DOM, from Chromium's dump of it.
Json pageResult(const std::string& dom) {
  const std::string open = "<pre id=\"result\">";
  size_t start = dom.find(open);
  size_t end = dom.find("</pre>", start);
  if (start == std::string::npos || end == std::string::npos) throw std::runtime_error("no result in: " + dom);
  std::string text = dom.substr(start + open.size(), end - start - open.size());
  for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), character);
    }
  }
  return Json::parse(text);
}

class BrowserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore_ = directoryState(live_.data());
    std::string page(kPage);
    page.replace(page.find("@BOARD@"), 7, LiveFreeform::kBoard);
    pages_ = std::make_unique<PageServer>(originPort(), page, notices_);
    RunOptions options;
    options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
    // The page pairs itself.
    bridge_ = std::make_unique<BridgeProcess>("orvalise-mac-fixture", webAppOrigin, cache_.path(), options,
                                              BridgeProcess::Setup{&notices_, false});
  }
  void TearDown() override { EXPECT_EQ(directoryState(live_.data()), liveBefore_) << "Freeform's live files changed"; }

  // Chromium from Debian, headless, with a fresh profile and nothing of its
  // own on the network; the DOM once the page's work is done.
  Json runPage(const std::string& host) {
    const std::string url = "http://" + host + ":" + std::to_string(originPort()) + "/export.html";
    RunOptions options;
    options.timeout = 120s;
    options.environment["HOME"] = scratch_.path();
    RunResult result =
        run({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run",
             "--user-data-dir=" + scratch_.at("profile-" + host), "--virtual-time-budget=30000", "--dump-dom", url},
            options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return pageResult(result.out);
  }

  // The same page driven over Chromium's DevTools protocol, with the page's
  // origin granted `grants` first; what the driver printed.
  Json runPageWithDevTools(const std::string& profile, const std::vector<std::string>& grants,
                           const std::vector<std::string>& flags) {
    std::vector<std::string> argv{"node", ORVALISE_CHROMIUM_PAGE_DRIVER, "--url", std::string(webAppOrigin) + "/export.html",
                                  "--profile", scratch_.at(profile), "--timeout-ms", "90000"};
    for (const std::string& grant : grants) argv.insert(argv.end(), {"--grant", grant});
    argv.push_back("--");
    argv.insert(argv.end(), flags.begin(), flags.end());
    RunOptions options;
    options.timeout = 120s;
    options.environment["HOME"] = scratch_.path();
    RunResult result = run(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    return Json::parse(result.out.empty() ? "{}" : result.out);
  }

  std::string sha256Of(const std::string& path) { return platform::sha256Hex(readFile(path)); }

  // The page's record of a pairing with the code that the notice showed.
  void expectPairedWithTheNotice(const Json& result) {
    EXPECT_EQ(result["pairing"]["status"], 201) << result.dump(2);
    EXPECT_EQ(result["pairing"]["body"]["expiresInSeconds"], 120);
    EXPECT_EQ(result["token"]["status"], 201) << result.dump(2);
    EXPECT_EQ(result["token"]["format"], "orvalise.bridge-pairing-token");
    EXPECT_EQ(result["token"]["length"], 43);
    std::vector<NotificationRecorder::Notice> shown = notices_.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Orvalise pairing code");
  }

  // The page's record of the whole export, each document compared with what
  // the command-line tools make of a snapshot of the same live files.
  void expectTheWholeExport(const Json& result) {
    const std::string tool = binary("orvalise-archive-helper-fixture");
    const std::string snapshot = scratch_.at("snapshot");
    ASSERT_EQ(run({tool, "snapshot", live_.data() + "/boards.db", snapshot}).exitStatus, 0);
    RunResult catalog = run({tool, "catalog", snapshot});
    ASSERT_EQ(run({tool, "extract", snapshot, LiveFreeform::kBoard, scratch_.at("records.json")}).exitStatus, 0);
    ASSERT_EQ(run({tool, "assets", snapshot, LiveFreeform::kBoard, live_.assets(), scratch_.at("assets")}).exitStatus,
              0);

    EXPECT_EQ(result["status"]["status"], 200) << result.dump(2);
    EXPECT_NE(result["status"].value("body", "").find(R"("freeformData":"available")"), std::string::npos)
        << result.dump(2);
    EXPECT_EQ(result["created"]["status"], 201) << result.dump(2);
    EXPECT_EQ(result["catalog"]["status"], 200);
    EXPECT_EQ(result["catalog"]["sha256"], platform::sha256Hex(catalog.out));
    EXPECT_EQ(result["records"]["status"], 200);
    EXPECT_EQ(result["records"]["disposition"],
              "attachment; filename=\"" + std::string(LiveFreeform::kBoard) + ".json\"");
    EXPECT_EQ(result["records"]["sha256"], sha256Of(scratch_.at("records.json")));
    EXPECT_EQ(result["assets"]["status"], 200);
    EXPECT_EQ(result["assets"]["sha256"], sha256Of(scratch_.at("assets/assets.json")));
    EXPECT_EQ(result["file"]["status"], 200) << result.dump(2);
    EXPECT_EQ(result["file"]["type"], "image/png");
    EXPECT_EQ(result["file"]["sha256"], platform::sha256Hex(LiveFreeform::kPngContent));
    // DELETE is not a simple request: the browser asked first (a preflight).
    EXPECT_EQ(result["deleted"]["status"], 204) << result.dump(2);
    EXPECT_EQ(result["afterDelete"]["status"], 404);
    EXPECT_EQ(result["afterDelete"]["code"], "snapshotNotFound");
    EXPECT_TRUE(listDirectory(bridge_->workDirectory() + "/snapshots").empty());
  }

  LiveFreeform live_;
  ScratchDir cache_;
  ScratchDir scratch_;
  NotificationRecorder notices_;
  std::map<std::string, std::string> liveBefore_;
  std::unique_ptr<PageServer> pages_;
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(BrowserE2E, ThePagePairsOnceThenRunsTheWholeExport) {
  Json result = runPage("127.0.0.1");
  // Not paired yet: the page paired with the code of the notice.
  EXPECT_EQ(result["status"]["body"],
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"available","paired":false})");
  expectPairedWithTheNotice(result);
  std::vector<NotificationRecorder::Notice> shown = notices_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(notices_.waitForClose(shown[0].id, 10s)) << "the notice was not withdrawn";
  expectTheWholeExport(result);

  // Loaded again, the page has its token: no pairing, no notice, the export
  // runs all the same.
  Json again = runPage("127.0.0.1");
  EXPECT_EQ(again["status"]["body"],
            R"({"format":"orvalise.bridge-status","version":1,"freeformData":"available","paired":true})");
  EXPECT_FALSE(again.contains("pairing")) << again.dump(2);
  EXPECT_EQ(again["created"]["status"], 201) << again.dump(2);
  EXPECT_EQ(again["records"]["sha256"], result["records"]["sha256"]);
  EXPECT_EQ(again["deleted"]["status"], 204);
  EXPECT_EQ(notices_.shown().size(), 1u);
}

TEST_F(BrowserE2E, TheSamePageFromAnotherOriginIsRefusedAndChangesNothing) {
  Json result = runPage("localhost");
  EXPECT_EQ(result["status"]["error"], "TypeError: Failed to fetch") << result.dump(2);
  // The POST is a simple request: the browser sends it without asking, so
  // the bridge itself must refuse it before doing anything.
  EXPECT_EQ(result["created"]["error"], "TypeError: Failed to fetch") << result.dump(2);
  EXPECT_FALSE(result.contains("catalog"));
  EXPECT_TRUE(listDirectory(bridge_->workDirectory() + "/snapshots").empty());
  // Its request for a pairing reached the bridge and was refused there: no
  // code was shown.
  EXPECT_EQ(result["pairing"]["error"], "TypeError: Failed to fetch") << result.dump(2);
  EXPECT_TRUE(notices_.shown().empty());
}

// Chromium's Local Network Access: a page from a public origin reaches the
// loopback bridge only with the user's permission. The page's address is
// declared public to Chromium (--ip-address-space-overrides), and the
// permission is granted the way its automation can (DevTools
// Browser.setPermission for "loopback-network", which this Chromium asks for
// when a public page calls a loopback address). Without it the browser
// refuses the very first request; with it the whole export runs.
TEST_F(BrowserE2E, APublicOriginRunsTheExportOnceLocalNetworkAccessIsGranted) {
  const std::vector<std::string> publicPage = {"--ip-address-space-overrides=127.0.0.1:" +
                                               std::to_string(originPort()) + "=public"};
  Json refused = runPageWithDevTools("profile-public-refused", {}, publicPage);
  EXPECT_EQ(refused["result"]["status"]["error"], "TypeError: Failed to fetch") << refused.dump(2);
  EXPECT_EQ(refused["result"]["created"]["error"], "TypeError: Failed to fetch") << refused.dump(2);
  EXPECT_EQ(refused["result"]["pairing"]["error"], "TypeError: Failed to fetch") << refused.dump(2);
  EXPECT_TRUE(listDirectory(bridge_->workDirectory() + "/snapshots").empty());
  EXPECT_TRUE(notices_.shown().empty());

  // Granted, the page pairs as from any origin, then exports.
  Json granted = runPageWithDevTools("profile-public-granted", {"loopback-network"}, publicPage);
  EXPECT_EQ(granted["granted"]["loopback-network"], "granted") << granted.dump(2);
  expectPairedWithTheNotice(granted["result"]);
  expectTheWholeExport(granted["result"]);
}

}  // namespace
}  // namespace orvalise::testing
