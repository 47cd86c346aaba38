// The console output of the real tool into Linux's /dev/full: every write
// fails with "No space left on device", as on a disk that filled up.

#include <gtest/gtest.h>

#include <functional>

#include "tests/fixtures/fixture_database.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

constexpr const char* kPrefix = "Orvalise archive helper failed: ";

TEST(ConsoleOutputLinuxTest, AFullDiskIsAFailure) {
  ScratchDir scratch;
  {
    FixtureDatabase db(scratch.at("boards.db"));
    db.addBoard("aaaaaaaa-0000-0000-0000-000000000001", boardData("Board"), 1.0);
  }
  takeSnapshot(scratch.at("boards.db"), scratch.at("snap"));
  const std::string tool = binary("orvalise-archive-helper-fixture");
  const std::string noSpace = std::string(kPrefix) + "Could not write to standard output: No space left on device\n";

  struct Case {
    const char* name;
    std::function<RunResult()> command;
    std::string err;  // standard error, or "" when it went nowhere
  } cases[] = {
      {"catalog into a full disk", [&] { return runRedirected(">/dev/full", {tool, "catalog", scratch.at("snap")}); },
       noSpace},
      {"snapshot's report into a full disk",
       [&] { return runRedirected(">/dev/full", {tool, "snapshot", scratch.at("boards.db"), scratch.at("snap2")}); },
       noSpace},
      {"extract's report into a full disk",
       [&] {
         return runRedirected(">/dev/full", {tool, "extract", scratch.at("snap"),
                                             "aaaaaaaa-0000-0000-0000-000000000001", scratch.at("out.json")});
       },
       noSpace},
      {"the failure line into a full disk",
       [&] { return runRedirected("2>/dev/full", {tool, "catalog", scratch.at("nothing")}); }, ""},
      {"the usage text into a full disk", [&] { return runRedirected("2>/dev/full", {tool, "help"}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = c.command();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(snapshotDrift(scratch.at("snap2")), "");
  EXPECT_EQ(readFile(scratch.at("out.json")).back(), '}');
}

}  // namespace
}  // namespace orvalise::testing
