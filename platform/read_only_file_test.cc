/*
 * Checks ReadOnlyFile against real file system entries made in a scratch directory. One test reads
 * within, across and past the end of a ten-byte file. The other offers a directory, a FIFO, a
 * device, a symbolic link and a missing path, and compares the text of each error.
 */
#include "platform/read_only_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/failure.h"
#include "platform/files.h"
#include "tests/support/scratch.h"

namespace orvalise::platform {
namespace {

TEST(ReadOnlyFileTest, ReadsAtOffsetsAndStopsShortOnlyAtTheEnd) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  writeNewFile(dir + "/file", "0123456789");
  ReadOnlyFile file = ReadOnlyFile::open(dir + "/file");
  EXPECT_EQ(file.size(), 10u);
  char buffer[8] = {};
  EXPECT_EQ(file.readAt(2, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  // From offset 7 only bytes 7, 8 and 9 remain, so a request for 8 returns 3; an offset past the
  // end, as below, returns 0 and does not throw.
  EXPECT_EQ(file.readAt(7, buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.readAt(20, buffer, 8), 0u);
}

// Nothing but a regular file is opened, and a FIFO without a writer neither
// blocks the open nor is read: the test itself would hang otherwise.
TEST(ReadOnlyFileTest, RefusesEverythingButARegularFileWithoutBlocking) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  writeNewFile(dir + "/file", "x");
  createDirectory(dir + "/dir");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // The relative target resolves beside the link to an existing regular file, so only a refusal to
  // follow links can make this case fail.
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir + "/dir", "Not a regular file"},
      {dir + "/fifo", "Not a regular file"},
      {"/dev/null", "Not a regular file"},
      {dir + "/link", std::strerror(ELOOP)},  // a link is never followed
      {dir + "/missing", std::strerror(ENOENT)},
  };
  auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    const std::string& path = c.path;
    try {
      ReadOnlyFile::open(path);
      ADD_FAILURE() << path << " was opened";
    } catch (const PlatformError& error) {
      // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
      // words after it open.
      EXPECT_EQ(error.description().rfind("Could not ", 0), 0u) << error.description();
      EXPECT_TRUE(error.description().ends_with(path + "\": " + c.reason)) << error.description();
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvalise::platform
