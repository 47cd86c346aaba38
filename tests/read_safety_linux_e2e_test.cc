// The read commands of the real tool where only Linux's own tools show the
// fault: a system-call trace (strace), an unprivileged user (setpriv, since
// the tests run as root) and a read-only bind mount (a mount namespace).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/read_safety_scene.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"

namespace orvalise::testing {
namespace {

using namespace read_safety;

// No read command creates, writes, renames or removes anything in the
// snapshot, as a system-call trace of each run shows.
TEST(ReadSafetyLinuxTest, NoSnapshotFileIsEverWrittenInAnyState) {
  inEveryState([](const StateCase& c, const StateScene& scene) {
    forEachRead(scene, [&](const std::string& tool, const std::vector<std::string>& command) {
      TracedRun traced = runTraced(command, scene.snapshot());
      EXPECT_TRUE(traced.sawDirectory) << "the trace shows no access to the snapshot";
      EXPECT_EQ(traced.changes, std::vector<std::string>{});
      expectRead(c, tool, command[1], traced.result);
    });
  });
}

TEST(ReadSafetyLinuxTest, AUserWhoMayNotWriteTheSnapshotReadsItInEveryState) {
  inEveryState([](const StateCase& c, const StateScene& scene) {
    for (const std::vector<std::string>& command : scene.readCommands(kFixtureTool, "nobody")) {
      SCOPED_TRACE(command[1]);
      RunResult result = testing::run(asUnprivilegedUser(command));
      expectFixtureToolRead(c, command[1], result);
      EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
    }
    RunResult released = testing::run(asUnprivilegedUser({binary(kReleasedTool), "catalog", scene.snapshot()}));
    EXPECT_EQ(released.err, kUnsupported);
  });
}

TEST(ReadSafetyLinuxTest, ASnapshotOnAReadOnlyMountIsReadInEveryState) {
  if (!readOnlyMountsPossible()) GTEST_SKIP() << "this machine does not allow a private read-only bind mount";
  inEveryState([](const StateCase& c, const StateScene& scene) {
    for (const std::vector<std::string>& command : scene.readCommands(kFixtureTool, "mounted")) {
      SCOPED_TRACE(command[1]);
      RunResult result = testing::run(withReadOnly(scene.snapshot(), command));
      expectFixtureToolRead(c, command[1], result);
    }
    RunResult released =
        testing::run(withReadOnly(scene.snapshot(), {binary(kReleasedTool), "catalog", scene.snapshot()}));
    EXPECT_EQ(released.err, kUnsupported);
    EXPECT_EQ(snapshotDrift(scene.snapshot()), "");
  });
}

}  // namespace
}  // namespace orvalise::testing
