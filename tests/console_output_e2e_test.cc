// What the real tool reports when its own console output cannot be written,
// how it finds its operands when the working directory is gone, and the hint
// it gives about a mistaken Assets folder.

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/files/files.h"
#include "platform/files/path.h"
#include "tests/assets_scene.h"
#include "tests/console_output_cases.h"
#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

using namespace console_output;

// Standard output is a pipe whose reader has gone, the way `| head -1` ends:
// the FIFO is opened for reading and writing (which never blocks), then for
// writing, and then the only reader is closed before the tool runs.
RunResult runIntoClosedPipe(bool ignoreSigpipe, const std::string& fifo, const std::vector<std::string>& argv) {
  std::string script = std::string(ignoreSigpipe ? "trap '' PIPE; " : "") + "mkfifo \"$0\" && exec 4<>\"$0\" 5>\"$0\" " +
                       "&& exec 4<&- && exec \"$@\" >&5";
  std::vector<std::string> wrapped = {"sh", "-c", script, fifo};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return run(wrapped);
}

// A descriptor open for reading only refuses every write, on every system;
// a full disk (ENOSPC) is the Linux-only case beside this file.
TEST(ConsoleOutputTest, AnOutputThatCannotBeWrittenIsAFailure) {
  ConsoleScene scene;
  writeFile(scene.at("read-only"), "");
  for (const ConsoleCase& c : scene.cases()) {
    SCOPED_TRACE(c.name + " into a read-only descriptor");
    RunResult result = runRedirected(std::to_string(c.stream) + "<\"" + scene.at("read-only") + "\"", c.argv);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, c.err("Bad file descriptor"));
  }
  const std::vector<std::string> catalog = {binary("orvalise-archive-helper-fixture"), "catalog", scene.at("snap")};
  {
    SCOPED_TRACE("catalog into a pipe nobody reads, SIGPIPE ignored");
    RunResult result = runIntoClosedPipe(true, scene.at("fifo1"), catalog);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, outputRefused("Broken pipe"));
  }
  scene.expectOutputsWhole();
  EXPECT_EQ(readFile(scene.at("read-only")), "");

  // With SIGPIPE at its default the conventional death by the signal is kept.
  RunResult killed = runIntoClosedPipe(false, scene.at("fifo2"), catalog);
  EXPECT_EQ(killed.signal, SIGPIPE);
}

TEST(ConsoleOutputTest, AbsoluteOperandsNeedNoWorkingDirectory) {
  ScratchDir scratch;
  {
    FixtureDatabase db(scratch.at("boards.db"));
    db.addBoard(kBoard, boardData("Board"), 1.0);
  }
  platform::createDirectory(scratch.at("gone"));
  // The shell enters the directory and removes it before the tool starts.
  auto inRemovedDirectory = [&](const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped = {"sh", "-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", scratch.at("gone")};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return run(wrapped);
  };
  const std::string tool = binary("orvalise-archive-helper-fixture");
  RunResult snapshot = inRemovedDirectory({tool, "snapshot", scratch.at("boards.db"), scratch.at("snap")});
  ASSERT_EQ(snapshot.exitStatus, 0) << snapshot.err;
  platform::createDirectory(scratch.at("gone"));
  RunResult catalog = inRemovedDirectory({tool, "catalog", scratch.at("snap")});
  EXPECT_EQ(catalog.exitStatus, 0) << catalog.err;
  EXPECT_NE(catalog.out.find(kBoard), std::string::npos);

  // A relative operand has nothing to be resolved against.
  platform::createDirectory(scratch.at("gone"));
  RunResult relative = inRemovedDirectory({tool, "catalog", "snap"});
  EXPECT_EQ(relative.exitStatus, 1);
  EXPECT_EQ(relative.err.rfind(std::string(kPrefix) + "Could not read the working directory", 0), 0u) << relative.err;
}

// Given Freeform's data folder instead of its Assets folder, assets finds
// nothing; when every asset is missing and the folder given holds an Assets
// folder, one line on standard error says where they probably are. Standard
// output and the exit status stay what they are without it.
TEST(ConsoleOutputTest, EveryAssetMissingBesideAnAssetsFolderGivesAHint) {
  assets::Scene scene;
  scene.snapshotBoard([](FixtureDatabase& db) {
    assets::recordedReference(db, assets::uuid('a', 1), "png", assets::uuid('1', 1), "image");
    assets::recordedReference(db, assets::uuid('a', 2), "pdf", assets::uuid('1', 2), "document");
  });
  scene.placeAsset("A0000000-0000-0000-0000-000000000001.png", "picture");
  const std::string data = platform::deletingLastPathComponent(scene.assets());
  platform::createDirectory(scene.at("empty"));
  struct Case {
    const char* name;
    std::string assetsRoot;
    const char* out;
    std::string err;
  } cases[] = {
      {"the data folder", data, "Assets preserved: 0; missing: 2.\n",
       "Hint: every asset is missing from \"" + data + "\"; Freeform's asset files are probably in \"" +
           scene.assets() + "\".\n"},
      {"the Assets folder, one missing", scene.assets(), "Assets preserved: 1; missing: 1.\n", ""},
      {"a folder without Assets", scene.at("empty"), "Assets preserved: 0; missing: 2.\n", ""},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = testing::run({binary("orvalise-archive-helper-fixture"), "assets", scene.snapshot(),
                                     assets::kBoard, c.assetsRoot, scene.at("out" + std::to_string(run++))});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace orvalise::testing
