// A snapshot whose copy is damaged as it is written, by a library preloaded
// into the real tool (Linux: it finds the file through /proc).

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "tests/support/faults.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace orvalise::testing {
namespace {

// The copy of one live file comes out different (a test tool damages it as
// it is written): the snapshot must say so, name the live file, and leave
// nothing behind.
TEST(SnapshotLinuxTest, ACopyThatDiffersFromItsSourceFailsVerificationAndLeavesNothing) {
  struct Case {
    const char* damagedCopy;
    const char* reportedName;
  } cases[] = {
      {"/boards.db", "Freeform.sqlite"},
      {"/boards.db-wal", "Freeform.sqlite-wal"},
      {"/boards.db-shm", "Freeform.sqlite-shm"},  // empty: it grows by a byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damagedCopy);
    ScratchDir scratch;
    platform::createDirectory(scratch.at("live"));
    writeFile(scratch.at("live/Freeform.sqlite"), std::string(100000, 'd'));
    writeFile(scratch.at("live/Freeform.sqlite-wal"), "wal frames");
    writeFile(scratch.at("live/Freeform.sqlite-shm"), "");
    RunResult result = run({binary("orvalise-archive-helper"), "snapshot", scratch.at("live/Freeform.sqlite"),
                            scratch.at("snap")},
                           damagingCopy(c.damagedCopy));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("Orvalise archive helper failed: Snapshot verification failed for ") +
                              c.reportedName + ". No live files were modified.\n");
    EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"live"});
    EXPECT_EQ(readFile(scratch.at("live/Freeform.sqlite-wal")), "wal frames");
  }
}

}  // namespace
}  // namespace orvalise::testing
