#pragma once

// What the bridge API tests share: a live Freeform data directory whose
// newest rows are still in the -wal, the bridge's test build serving it, and
// the command-line tool to compare with.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/fixtures/fixture_database.h"
#include "tests/fixtures/live_freeform.h"
#include "tests/support/bridge_process.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "web_app_origin.h"

namespace orvalise::testing::bridge_api {

using Json = nlohmann::json;

inline constexpr const char* kBoard = LiveFreeform::kBoard;
inline constexpr const char* kAbsentBoard = "cccccccc-0000-0000-0000-000000000003";
inline constexpr const char* kPng = LiveFreeform::kPng;
inline constexpr const char* kPngTwin = LiveFreeform::kPngTwin;
inline const std::string kPngContent(LiveFreeform::kPngContent);

inline std::string errorCode(const RawHttpReply& reply) {
  try {
    Json document = Json::parse(reply.body);
    if (document.at("format") != "orvalise.bridge-error" || document.at("version") != 1) return "not an error";
    return document.at("code");
  } catch (const std::exception&) {
    return "not JSON: " + reply.body;
  }
}

// The status the bridge tells, asked until it is `expected` or a generous
// while has passed: it follows a change within a few seconds.
inline std::string statusEventually(const BridgeProcess& bridge, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string state;
  do {
    state = Json::parse(bridge.call("GET", "/v1/status").body).at("freeformData");
    if (state == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return state;
}

inline std::string errorMessage(const RawHttpReply& reply) { return Json::parse(reply.body).at("message"); }

class BridgeApiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(readFile(live_.data() + "/boards.db-wal").size(), 0u) << "the fixture must keep rows in the -wal";
    liveBefore_ = directoryState(live_.data());
  }
  void TearDown() override { EXPECT_EQ(directoryState(live_.data()), liveBefore_) << "Freeform's live files changed"; }

  std::unique_ptr<BridgeProcess> start(const std::string& program = "orvalise-mac-fixture", RunOptions options = {},
                                       BridgeSetup setup = {}) {
    options.environment.emplace("ORVALISE_FREEFORM_DATA", live_.data());
    return std::make_unique<BridgeProcess>(program, webAppOrigin, cache_.path(), options, setup);
  }

  // POST /v1/snapshots, which must succeed; the new identifier.
  std::string snapshot(const BridgeProcess& bridge) {
    RawHttpReply reply = bridge.call("POST", "/v1/snapshots", "Content-Length: 0\r\n");
    EXPECT_EQ(reply.status, 201) << reply.body;
    return Json::parse(reply.body).at("id");
  }

  RunResult tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{binary("orvalise-archive-helper-fixture")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = run(argv);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result;
  }

  LiveFreeform live_;
  ScratchDir cache_;
  ScratchDir out_;
  std::map<std::string, std::string> liveBefore_;
};

}  // namespace orvalise::testing::bridge_api
