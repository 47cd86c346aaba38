#include "platform/files/read_only_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/failure.h"
#include "platform/files/files.h"
#include "platform/unique_fd.h"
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
  EXPECT_EQ(file.readAt(7, buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.readAt(20, buffer, 8), 0u);
}

// Only the open is kept from waiting: the reads that follow block as usual.
TEST(ReadOnlyFileTest, IsInBlockingModeOnceOpenAndTellsItsInode) {
  testing::ScratchDir scratch;
  writeNewFile(scratch.at("file"), "x");
  ReadOnlyFile file = ReadOnlyFile::open(scratch.at("file"));
  EXPECT_EQ(::fcntl(file.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(file.inode(), itemInfo(scratch.at("file"))->inode);
}

// The description of the failure ReadOnlyFile::open(path) threw, or what
// went wrong instead.
std::string refusalOf(const std::string& path) {
  try {
    ReadOnlyFile::open(path);
    return path + " was opened";
  } catch (const PlatformError& error) {
    return error.description();
  }
}

void expectRefusal(const std::string& description, const std::string& path, const std::string& reason) {
  EXPECT_EQ(description.rfind("Could not ", 0), 0u) << description;
  EXPECT_TRUE(description.ends_with(path + "\": " + reason)) << description;
}

// Nothing but a regular file is opened, and a FIFO without a writer neither
// blocks the open nor is read.
TEST(ReadOnlyFileTest, RefusesEverythingButARegularFileWithoutBlocking) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  writeNewFile(dir + "/file", "x");
  createDirectory(dir + "/dir");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir + "/dir", "Not a regular file"},
      {"/dev/null", "Not a regular file"},
      {dir + "/link", std::strerror(ELOOP)},  // a link is never followed
      {dir + "/missing", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) expectRefusal(refusalOf(c.path), c.path, c.reason);

  // An open that waits for a writer would hang the test: it runs aside, and
  // past its deadline a writer comes to release it.
  const std::string fifo = dir + "/fifo";
  std::promise<std::string> refused;
  std::future<std::string> refusal = refused.get_future();
  std::thread opener([&] { refused.set_value(refusalOf(fifo)); });
  if (refusal.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "opening a FIFO without a writer waited for one";
    UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    opener.join();
    return;
  }
  opener.join();
  expectRefusal(refusal.get(), fifo, "Not a regular file");
}

}  // namespace
}  // namespace orvalise::platform
