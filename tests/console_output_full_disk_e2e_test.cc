// The console output of the real tool into Linux's /dev/full: every write
// fails with "No space left on device", as on a disk that filled up.

#include <gtest/gtest.h>

#include <string>

#include "tests/console_output_cases.h"
#include "tests/support/process.h"

namespace orvalise::testing {
namespace {

using namespace console_output;

TEST(ConsoleOutputLinuxTest, AFullDiskIsAFailure) {
  ConsoleScene scene;
  for (const ConsoleCase& c : scene.cases()) {
    SCOPED_TRACE(c.name + " into a full disk");
    RunResult result = runRedirected(std::to_string(c.stream) + ">/dev/full", c.argv);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, c.err("No space left on device"));
  }
  scene.expectOutputsWhole();
}

}  // namespace
}  // namespace orvalise::testing
