// POST /v1/clipboard through the real bridge under a private X server, with a
// clipboard owner of our own: the document orvalise-helper writes, the
// refusal without a Freeform flavour, one job at a time while reads go on,
// and SIGTERM while a job cannot be interrupted.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/bridge_process.h"
#include "tests/support/clipboard_owner.h"
#include "tests/support/notification_recorder.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/xvfb.h"
#include "web_app_origin.h"

namespace orvalise::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs the bridge as its own process against clipboard contents that the test chooses, and checks
// the HTTP answers, the job slot and the shutdown. A test that needs contents calls own() before
// start(); both take options_, so the owner and the bridge meet on the same private display.
// Changes to options_ must therefore come before these calls. The bridge belongs to the test body
// and ends before the fixture's display and owner do.
class ClipboardE2E : public ::testing::Test {
 protected:
  // With the variable unset the Freeform data is missing, which is why a snapshot request that
  // does get the job slot ends in 503.
  ClipboardE2E() {
    options_.environment["DISPLAY"] = xvfb_.display();
    options_.unsetEnvironment = {"ORVALISE_FREEFORM_DATA"};
    options_.timeout = 60s;
  }

  // A failed assertion here leaves only this function; the calling test still goes on.
  void own(std::vector<std::string> arguments) {
    owner_ = ownClipboard(std::move(arguments), options_, scratch_.at("ready"));
    ASSERT_TRUE(owner_);
  }

  std::unique_ptr<BridgeProcess> start() {
    return std::make_unique<BridgeProcess>("orvalise-mac", webAppOrigin, cache_.path(), options_,
                                           BridgeSetup{.notices = &notices_});
  }

  // Destroyed in reverse order: the owner goes first, while its display and scratch files still
  // exist.
  Xvfb xvfb_;
  ScratchDir scratch_;
  ScratchDir cache_;
  NotificationRecorder notices_;
  RunOptions options_;
  std::unique_ptr<Child> owner_;
};

TEST_F(ClipboardE2E, GivesTheDocumentOrvaliseHelperWrites) {
  std::string drawing;
  // Every byte value once, so a capture that stops at a zero byte or converts text would show. The
  // counter is an int because a char could not reach 256.
  for (int c = 0; c < 256; ++c) drawing += static_cast<char>(c);
  writeFile(scratch_.at("drawing.bin"), drawing);
  // The drawing is passed by file name, as a command-line argument cannot carry its zero byte.
  own({"UTF8_STRING=caf\xc3\xa9", "com.apple.drawing=@" + scratch_.at("drawing.bin"), "text/html=<b>x</b>"});
  std::unique_ptr<BridgeProcess> bridge = start();
  RawHttpReply reply = bridge->call("POST", "/v1/clipboard", "Content-Length: 0\r\n");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  RunResult helper = run({binary("orvalise-helper"), scratch_.at("capture.orvalise")}, options_);
  ASSERT_EQ(helper.exitStatus, 0) << helper.err;
  // Byte for byte: the document can hold nothing that differs between two captures, such as a
  // time.
  EXPECT_EQ(reply.body, readFile(scratch_.at("capture.orvalise")));
  EXPECT_EQ(Json::parse(reply.body)["flavors"].size(), 3u);
}

TEST_F(ClipboardE2E, WithoutAFreeformFlavourItIsUnprocessable) {
  own({"UTF8_STRING=just text"});
  std::unique_ptr<BridgeProcess> bridge = start();
  RawHttpReply reply = bridge->call("POST", "/v1/clipboard", "Content-Length: 0\r\n");
  EXPECT_EQ(reply.status, 422);
  Json error = Json::parse(reply.body);
  EXPECT_EQ(error["code"], "noFreeformFlavor");
  EXPECT_EQ(error["message"],
            "Check that Freeform items are copied, clipboard contents did not change, the selection is below 32 MiB, "
            "and the output file does not already exist.");
}

// The owner never answers for one flavour: the capture waits for it, and is
// the job that holds the slot meanwhile.
TEST_F(ClipboardE2E, OneJobAtATimeWhileReadsGoOn) {
  own({"--ignore", "public.rtf", "com.apple.drawing=drawing"});
  std::unique_ptr<BridgeProcess> bridge = start();
  std::optional<RawHttpReply> slow;
  std::thread job([&] { slow = bridge->call("POST", "/v1/clipboard", "Content-Length: 0\r\n"); });
  // Time for the job to take the slot. Were it too short, a POST below could take the slot itself
  // and not get 429.
  std::this_thread::sleep_for(1s);
  // Both kinds of job share one slot, and it is checked before the Freeform data: the snapshot
  // gets 429 here, but 503 once the slot is free.
  for (const char* path : {"/v1/clipboard", "/v1/snapshots"}) {
    RawHttpReply refused = bridge->call("POST", path, "Content-Length: 0\r\n");
    EXPECT_EQ(refused.status, 429) << path;
    EXPECT_EQ(Json::parse(refused.body)["code"], "jobRunning") << path;
  }
  EXPECT_EQ(bridge->call("GET", "/v1/status").status, 200);
  // The thread writes slow, so it may be read only after the join.
  job.join();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 500);
  EXPECT_EQ(Json::parse(slow->body)["code"], "clipboardUnavailable");
  // The slot is free again as soon as the job's answer is out.
  EXPECT_EQ(bridge->call("POST", "/v1/snapshots", "Content-Length: 0\r\n").status, 503);
}

TEST_F(ClipboardE2E, SigtermDuringAJobEndsTheBridgeAtOnce) {
  own({"--ignore", "public.rtf", "com.apple.drawing=drawing"});
  std::unique_ptr<BridgeProcess> bridge = start();
  std::thread job([&] {
    sendRawHttp(BridgeProcess::kPort, httpRequest("POST", "/v1/clipboard", webAppOrigin,
                                                  bearer(bridge->token()) + "Content-Length: 0\r\n"));
  });
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  std::optional<RunResult> result = bridge->terminate(10s);
  ASSERT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(result->exitStatus, 0);
  // The lock file stays; the snapshots directory and anything of the unfinished job are gone.
  EXPECT_EQ(listDirectory(bridge->workDirectory()), std::vector<std::string>{".lock"});
  job.join();
}

TEST_F(ClipboardE2E, WithoutAnXDisplayTheClipboardIsUnreachable) {
  // Erasing stops the fixture from setting the variable; unsetting also keeps out one inherited
  // from the test's own environment.
  options_.environment.erase("DISPLAY");
  options_.unsetEnvironment.push_back("DISPLAY");
  std::unique_ptr<BridgeProcess> bridge = start();
  RawHttpReply reply = bridge->call("POST", "/v1/clipboard", "Content-Length: 0\r\n");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(Json::parse(reply.body)["code"], "clipboardUnreachable");
}

}  // namespace
}  // namespace orvalise::testing
