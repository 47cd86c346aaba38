// Ctrl-C, SIGTERM and SIGHUP in the middle of the real snapshot, assets and
// extract commands: each stops at once, removes what it had half made, and
// exits with 128 + the signal number.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/files/files.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using Clock = std::chrono::steady_clock;
using V = FixtureDatabase::Value;

constexpr const char* kBoard = "e0000000-0000-4000-8000-000000000001";
constexpr const char* kAsset = "a0000000-0000-4000-8000-00000000000e";

// Sparse: hashing it takes seconds of work (a full run of snapshot or assets
// reads it at least three times) but costs no disk space.
constexpr off_t kSparseSize = off_t{8} << 30;

void makeSparse(const std::string& path, off_t size) {
  writeFile(path, "head");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// A board of 2,000 items with 64 KiB of data each: a document of about
// 170 MiB that takes a good while to stream.
void makeLargeBoard(const std::string& live) {
  FixtureDatabase db(live);
  db.addBoard(kBoard, boardData("Large"), 1.0);
  db.exec("BEGIN");
  for (int i = 0; i < 2000; ++i) db.addItem(kBoard, numberedUuid('f', i), V::Blob(std::string(65536, static_cast<char>(i))));
  db.exec("COMMIT");
  db.checkpoint();
}

const char* signalName(int number) {
  return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

struct Scenes {
  ScratchDir scratch;
  std::string at(std::string_view name) const { return scratch.at(name); }
};

class InterruptionTest : public ::testing::Test {
 protected:
  // Built once: the large board's snapshot takes a few seconds.
  static void SetUpTestSuite() {
    scenes_ = new Scenes;
    makeSparse(scenes_->at("boards.db"), kSparseSize);
    makeSparse(scenes_->at("boards.db-wal"), off_t{1} << 20);

    makeLargeBoard(scenes_->at("large.db"));
    takeSnapshot(scenes_->at("large.db"), scenes_->at("large-snap"));

    {
      FixtureDatabase db(scenes_->at("assets.db"));
      db.addBoard(kBoard, boardData("Assets"), 1.0);
      db.addReference(kBoard, "b0000000-0000-4000-8000-000000000001", "file", kAsset);
      db.addAsset(kAsset, "bin");
    }
    takeSnapshot(scenes_->at("assets.db"), scenes_->at("assets-snap"));
    platform::createDirectory(scenes_->at("Assets"));
    makeSparse(scenes_->at("Assets/A0000000-0000-4000-8000-00000000000E.bin"), kSparseSize);
  }
  static void TearDownTestSuite() {
    delete scenes_;
    scenes_ = nullptr;
  }

  void SetUp() override { platform::createDirectory(outputs()); }
  void TearDown() override { platform::removeTree(outputs()); }

  std::string outputs() const { return scenes_->at("outputs"); }

  // Starts the command, waits until its hidden work item exists (and, for a
  // hashing command, until it is well into the big file), sends the signal
  // and checks what is left.
  void interrupt(const std::vector<std::string>& argv, int number, std::chrono::milliseconds settle,
                 bool bounded) {
    Child child(argv, {}, /*keepOutput=*/true);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> names = listDirectory(outputs());
      if (!names.empty() && names.front().rfind(".orvalise-", 0) == 0) break;
      ASSERT_TRUE(child.running()) << "the command ended before it could be interrupted";
      ASSERT_LT(Clock::now(), deadline) << "no hidden work item appeared";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(settle);
    ASSERT_TRUE(child.running()) << "the command ended before it could be interrupted";
    const Clock::time_point sent = Clock::now();
    child.signal(number);
    std::optional<RunResult> result = child.wait(std::chrono::seconds(60));
    const auto reaction = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    ASSERT_TRUE(result.has_value()) << "the command did not end after " << signalName(number);
    EXPECT_EQ(result->signal, 0) << "the signal ended the process before it could clean up";
    EXPECT_EQ(result->exitStatus, 128 + number);
    EXPECT_EQ(result->out, "");
    EXPECT_EQ(result->err, std::string("Orvalise archive helper failed: Interrupted by ") + signalName(number) + ".\n");
    EXPECT_EQ(listDirectory(outputs()), std::vector<std::string>{}) << "something was left behind";
    // An uninterrupted run hashes the sparse file for many seconds; stopping
    // must not wait for the end of it.
    if (bounded) {
      EXPECT_LT(reaction.count(), 2000) << "the command took " << reaction.count() << " ms to stop";
    }
  }

  static Scenes* scenes_;
};

Scenes* InterruptionTest::scenes_ = nullptr;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(InterruptionTest, SnapshotStopsWhileHashingAndLeavesNothing) {
  for (int number : kSignals) {
    SCOPED_TRACE(signalName(number));
    interrupt({binary("orvalise-archive-helper"), "snapshot", scenes_->at("boards.db"), outputs() + "/snap"}, number,
              std::chrono::milliseconds(200), true);
  }
}

TEST_F(InterruptionTest, AssetsStopsWhileHashingAndLeavesNothing) {
  for (int number : kSignals) {
    SCOPED_TRACE(signalName(number));
    interrupt({binary("orvalise-archive-helper-fixture"), "assets", scenes_->at("assets-snap"), kBoard,
               scenes_->at("Assets"), outputs() + "/assets"},
              number, std::chrono::milliseconds(200), true);
  }
}

TEST_F(InterruptionTest, ExtractStopsWhileStreamingAndLeavesNothing) {
  for (int number : kSignals) {
    SCOPED_TRACE(signalName(number));
    interrupt({binary("orvalise-archive-helper-fixture"), "extract", scenes_->at("large-snap"), kBoard,
               outputs() + "/board.json"},
              number, std::chrono::milliseconds(0), false);
  }
}

}  // namespace
}  // namespace orvalise::testing
