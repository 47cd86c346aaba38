/*
 * Checks DataLocation on real files in a scratch directory, and swaps in a counting or throwing
 * probe and a hand-moved clock where timing or failure matters. The search tests build a directory
 * layout, call locate() on the test's own thread and compare the answer. The tests of known() move
 * the clock and then poll, because known() answers from memory and is itself what asks the worker
 * for a new look. Clock, counter and flag are shared with that worker, so they are atomic and are
 * declared before the DataLocation that uses them.
 */
#include "bridge/work/data_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/files/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using testing::ScratchDir;
using testing::writeFile;

// Makes every directory of a relative path below `root`.
std::string makeDirectories(const std::string& root, const std::string& relative) {
  // For "b/c" the first round appends "/b" and moves `start` to 2. The second finds no slash, so
  // substr takes the rest and appends "/c". Directories that already exist are kept, which lets
  // several calls share a prefix.
  std::string path = root;
  if (!platform::itemExists(root)) platform::createDirectory(root);
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    path += "/" + relative.substr(start, slash - start);
    if (!platform::itemExists(path)) platform::createDirectory(path);
    // Needed to end the loop: npos + 1 wraps to 0, which would start the relative path over again.
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

// One object is asked while the directory is absent, then empty, then holding the file, so a
// "missing" answer must not stick. The single byte "x" is enough, since a look does not check that
// the content is a database.
TEST(DataLocation, AnOverrideIsProbedAsItIs) {
  ScratchDir scratch;
  const std::string data = scratch.at("data");
  DataLocation location(data, std::nullopt);
  EXPECT_EQ(location.locate().state, FreeformDataState::missing);
  EXPECT_EQ(location.locate().problem, "Freeform database is unavailable. No files were modified.");
  platform::createDirectory(data);
  EXPECT_EQ(location.locate().state, FreeformDataState::missing);
  writeFile(data + "/boards.db", "x");
  FreeformData available = location.locate();
  EXPECT_EQ(available.state, FreeformDataState::available);
  EXPECT_EQ(available.directory, data);
  EXPECT_EQ(available.problem, "");
}

TEST(DataLocation, OnlyARegularDatabaseIsAvailable) {
  ScratchDir scratch;
  writeFile(scratch.at("real.db"), "x");
  // The first link leads to a regular file and is still refused, so being a link decides, not its
  // target. An ASSERT inside these lambdas leaves only the lambda; the loop below goes on.
  const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
      {"link", [&](const std::string& path) { ASSERT_EQ(::symlink(scratch.at("real.db").c_str(), path.c_str()), 0); }},
      {"dangling link", [&](const std::string& path) { ASSERT_EQ(::symlink("/nonexistent", path.c_str()), 0); }},
      {"directory", [](const std::string& path) { platform::createDirectory(path); }},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& [name, make] : cases) {
    const std::string data = scratch.at(name);
    platform::createDirectory(data);
    make(data + "/boards.db");
    // The temporary lives until the end of this statement, so each case has its own first look and
    // its own worker.
    FreeformData located = DataLocation(data, std::nullopt).locate();
    EXPECT_EQ(located.state, FreeformDataState::inaccessible) << name;
    EXPECT_EQ(located.problem, "Snapshot sources must be regular files and cannot be symlinks.") << name;
  }
}

TEST(DataLocation, WithoutOverrideOrContainerItIsMissing) {
  EXPECT_EQ(DataLocation(std::nullopt, std::nullopt).locate().state, FreeformDataState::missing);
  EXPECT_EQ(stateName(FreeformDataState::inaccessible), "inaccessible");
}

TEST(DataLocation, TheShallowestDatabaseBelowTheContainerWins) {
  ScratchDir scratch;
  const std::string container = scratch.at("Data");
  // The deeper database is written first, so order of creation cannot explain why a shallower one
  // wins. Between "b" and "c", which are equally deep, "b" is expected.
  writeFile(makeDirectories(container, "Library/Application Support/z/deeper") + "/boards.db", "deep");
  const std::string expected = makeDirectories(container, "Library/Application Support/b");
  writeFile(expected + "/boards.db", "x");
  writeFile(makeDirectories(container, "Library/Application Support/c") + "/boards.db", "x");
  FreeformData located = DataLocation(std::nullopt, container).locate();
  EXPECT_EQ(located.state, FreeformDataState::available);
  EXPECT_EQ(located.directory, expected);
}

TEST(DataLocation, TheSearchIsBoundedAndFollowsNoLinks) {
  ScratchDir scratch;
  const std::string container = scratch.at("Data");
  platform::createDirectory(container);
  std::string tooDeep = "a";
  // Starts with one level and adds kSearchDepth more: with a depth of 6 the database lies in the
  // seventh directory below the container, one too far.
  for (int depth = 1; depth <= DataLocation::kSearchDepth; ++depth) tooDeep += "/a";
  writeFile(makeDirectories(container, tooDeep) + "/boards.db", "x");
  const std::string elsewhere = makeDirectories(scratch.path(), "elsewhere");
  writeFile(elsewhere + "/boards.db", "x");
  // The link sits directly in the container, well within the depth limit, so only a search that
  // refuses to follow it can still answer "missing".
  ASSERT_EQ(::symlink(elsewhere.c_str(), (container + "/link").c_str()), 0);
  EXPECT_EQ(DataLocation(std::nullopt, container).locate().state, FreeformDataState::missing);

  // One level shallower is within reach.
  std::string reachable = "b";
  // Strictly less than here, so five levels are added to the first and the database lies in the
  // sixth directory, the last one searched.
  for (int depth = 1; depth < DataLocation::kSearchDepth; ++depth) reachable += "/b";
  writeFile(makeDirectories(container, reachable) + "/boards.db", "x");
  EXPECT_EQ(DataLocation(std::nullopt, container).locate().directory, container + "/" + reachable);
}

TEST(DataLocation, AFoundDirectoryIsKeptWhileItHoldsTheDatabase) {
  ScratchDir scratch;
  const std::string container = scratch.at("Data");
  const std::string first = makeDirectories(container, "b");
  writeFile(first + "/boards.db", "x");
  DataLocation location(std::nullopt, container);
  EXPECT_EQ(location.locate().directory, first);
  // A shallower database appearing later does not move a location that
  // still holds one.
  writeFile(container + "/boards.db", "x");
  EXPECT_EQ(location.locate().directory, first);
  ASSERT_EQ(::unlink((first + "/boards.db").c_str()), 0);
  // Once the remembered directory has lost its database the search runs anew, and it considers the
  // container itself as well as what lies below it.
  EXPECT_EQ(location.locate().directory, container);
  ASSERT_EQ(::unlink((container + "/boards.db").c_str()), 0);
  EXPECT_EQ(location.locate().state, FreeformDataState::missing);
}

// A clock the test moves by hand, for the age of the known state.
class HandClock {
 public:
  // The test's thread moves the clock while the worker may be reading it, hence the atomic count.
  void advance(DataLocation::Clock::duration by) { ticks_ += by.count(); }
  std::function<DataLocation::Clock::time_point()> reader() {
    // The function keeps a pointer to this clock, so the clock must outlive every DataLocation it
    // is given to.
    return [this] { return DataLocation::Clock::time_point(DataLocation::Clock::duration(ticks_.load())); };
  }

 private:
  std::atomic<DataLocation::Clock::rep> ticks_{0};
};

// The state the status route tells is what the last look found: the first
// look is done by the time the object is made, a look a job makes counts at
// once, and the worker looks again once the last look is two seconds old.
TEST(DataLocation, TheKnownStateIsTheLatestLookAndAtMostTwoSecondsOld) {
  ScratchDir scratch;
  const std::string data = scratch.at("data");
  platform::createDirectory(data);
  HandClock clock;
  std::atomic<int> looks{0};
  DataLocation location(
      data, std::nullopt,
      [&](const std::string& directory) {
        ++looks;
        return probeDataDirectory(directory);
      },
      clock.reader());
  // Polled rather than checked once: the constructor gives up waiting after kFirstLookWait, and on
  // a slow machine the state could still be "inaccessible" then.
  ASSERT_TRUE(testing::eventually([&] { return location.known() == FreeformDataState::missing; }));
  writeFile(data + "/boards.db", "x");
  EXPECT_EQ(location.locate().state, FreeformDataState::available);
  EXPECT_EQ(location.known(), FreeformDataState::available);
  // One look by the worker at the start and one by locate(). The calls of known() added none, as
  // the clock has not moved.
  EXPECT_EQ(looks, 2);

  ASSERT_EQ(::unlink((data + "/boards.db").c_str()), 0);
  // 1900 ms is below the 2000 ms interval, so the remembered "available" is still told although
  // the file is gone.
  clock.advance(std::chrono::milliseconds(1900));
  EXPECT_EQ(location.known(), FreeformDataState::available);
  // Real time for the worker to make a look it should not make; without this pause the count could
  // be right merely because the worker had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(looks, 2) << "looked again before two seconds had passed";
  // The age is now 1900 + 200 = 2100 ms, past the interval. The first call may still give the old
  // answer while the worker looks, so the result is polled.
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(testing::eventually([&] { return location.known() == FreeformDataState::missing; }));
  // However often known() was polled, one look was made: its result is fresh again on a clock that
  // stands still.
  EXPECT_EQ(looks, 3);
}

// A look that fails in a way nobody foresaw must not end the bridge: the
// status says "inaccessible", and the worker goes on looking.
TEST(DataLocation, ALookThatThrowsMakesTheDataInaccessibleAndTheWorkerLooksOn) {
  const std::pair<const char*, std::function<void()>> failures[] = {
      {"runtime_error", [] { throw std::runtime_error("the look broke"); }},
      {"bad_alloc", [] { throw std::bad_alloc(); }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    HandClock clock;
    std::atomic<bool> failing{false};
    DataLocation location(
        "/data", std::nullopt,
        [&](const std::string& directory) {
          if (failing) fail();
          return FreeformData{FreeformDataState::available, directory, ""};
        },
        clock.reader());
    ASSERT_TRUE(testing::eventually([&] { return location.known() == FreeformDataState::available; }));
    failing = true;
    // Three seconds is more than kRefreshInterval, so the next known() asks for the look that
    // throws.
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(testing::eventually([&] { return location.known() == FreeformDataState::inaccessible; }));
    failing = false;
    // Ages the failed look in turn. Getting "available" back shows that the worker thread survived
    // the exception.
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(testing::eventually([&] { return location.known() == FreeformDataState::available; }));
  }
}

}  // namespace
}  // namespace orvalise::bridge
