/*
 * Sends the web app's side of a pairing as raw HTTP and starts the processes that answer it.
 * startPairing() opens a pairing and its answer holds the id; sendCode() then redeems that id with
 * the code read from a notice. Within PairingE2E, the bridge and forget-browsers find the same
 * store because both derive it from cache_. The port is fixed, so a bridge must have ended before
 * another starts.
 */
#pragma once

// What the pairing tests share: a live Freeform data directory, a bridge
// started on it whose notices land in the test's own NoticeFile (the test
// build writes them there; the released bridge, given a NotificationRecorder
// instead, shows them on a private session bus), and the web app's requests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/notice_log.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing::pairing {

using Json = nlohmann::json;

inline constexpr int kPort = BridgeProcess::kPort;
// The notice's text below the line with the code, compared word for word.
inline constexpr std::string_view kAdvice =
    "Enter this code in the Orvalise web app to let it export your Freeform boards. If you did not just ask for "
    "this, ignore this message.";

// A body that is not JSON or has no code comes back as text, so the comparison fails and shows it
// instead of an exception ending the test.
inline std::string errorCode(const RawHttpReply& reply) {
  try {
    return Json::parse(reply.body).at("code");
  } catch (const std::exception&) {
    return "not an error document: " + reply.body;
  }
}

// No reply at all becomes a default RawHttpReply, so callers need only check its fields.
inline RawHttpReply send(const std::string& text) { return sendRawHttp(kPort, text).value_or(RawHttpReply{}); }

inline RawHttpReply startPairing(const std::string& origin) {
  return send(httpRequest("POST", "/v1/pairings", origin, "Content-Length: 0\r\n"));
}

// The code goes into the JSON unescaped, so it must hold no quote or backslash. For 123456 the
// body is 17 bytes long.
inline RawHttpReply sendCode(const std::string& origin, const std::string& id, const std::string& code) {
  const std::string body = R"({"code":")" + code + R"("})";
  return send(httpRequest("POST", "/v1/pairings/" + id + "/token", origin,
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n") +
              body);
}

// Every route that needs a paired browser, with identifiers that would be
// well-formed.
inline std::vector<std::pair<std::string, std::string>> guardedRoutes() {
  // No such snapshot need exist: without a token the refusal comes before any lookup.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string board = "/v1/snapshots/" + id + "/boards/" + LiveFreeform::kBoard;
  return {{"POST", "/v1/snapshots"},
          {"DELETE", "/v1/snapshots/" + id},
          {"GET", "/v1/snapshots/" + id + "/catalog"},
          {"GET", board + "/records"},
          {"POST", board + "/assets"},
          {"GET", board + "/files/" + std::string(64, 'a') + ".png"},
          {"POST", "/v1/clipboard"},
          {"DELETE", "/v1/pairing"}};
}

inline unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type but keeps the set-id and sticky bits, so a stray one fails the comparison
  // too.
  return st.st_mode & 07777;
}

class PairingE2E : public ::testing::Test {
 protected:
  std::unique_ptr<BridgeProcess> start(const std::string& program, const std::string& origin, BridgeSetup setup = {}) {
    RunOptions options;
    options.environment["ORVALISE_FREEFORM_DATA"] = live_.data();
    // A recorder the test chose is kept; otherwise notices go to notices_, which outlives bridges
    // held in the test's body.
    if (!setup.notices) setup.notices = &notices_;
    return std::make_unique<BridgeProcess>(program, origin, cache_.path(), options, setup);
  }
  std::string configDirectory() const { return BridgeProcess::configHome(cache_.path()) + "/orvalise"; }
  RunResult forgetBrowsers() {
    RunOptions options;
    options.environment["XDG_CONFIG_HOME"] = BridgeProcess::configHome(cache_.path());
    options.timeout = std::chrono::seconds(20);
    // The released program, even when the test build is serving.
    return run({binary("orvalise-mac"), "forget-browsers"}, options);
  }

  LiveFreeform live_;
  ScratchDir cache_;
  NoticeFile notices_;
};

}  // namespace orvalise::testing::pairing
