/*
 * Runs signature() against real files in a fresh temporary directory that is removed after each
 * test. The tests separate its three outcomes: absent, refused with SnapshotError, or a filled-in
 * signature. They also set modification times by hand, to check nanosecond precision and the
 * overflow limit.
 */
#include "archive/core/file_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "archive/core/errors.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"

namespace orvalise::archive {
namespace {

class FileSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/orvalise-signature-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { platform::removeTree(dir_); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileSignatureTest, NothingThereIsAbsentNotAFailure) {
  EXPECT_FALSE(signature(at("none")).has_value());
  ASSERT_EQ(symlink("none", at("dangling").c_str()), 0);
  EXPECT_FALSE(signature(at("dangling")).has_value());
}

TEST_F(FileSignatureTest, AnythingButARegularFileIsAnInvalidSource) {
  platform::writeNewFile(at("file"), "x");
  platform::createDirectory(at("dir"));
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // The links need existing targets: a dangling one would count as absent and throw nothing. Even
  // a link to a regular file is refused.
  ASSERT_EQ(symlink("file", at("to-file").c_str()), 0);
  ASSERT_EQ(symlink("dir", at("to-dir").c_str()), 0);
  ASSERT_EQ(symlink("fifo", at("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", at("to-device").c_str()), 0);
  for (const char* name : {"dir", "fifo", "to-file", "to-dir", "to-fifo", "to-device"}) {
    try {
      signature(at(name));
      // Does not return, unlike FAIL, so the remaining names are still tried.
      ADD_FAILURE() << name;
    } catch (const SnapshotError& error) {
      EXPECT_EQ(error.kind(), SnapshotError::Case::invalidSource) << name;
      EXPECT_EQ(error.description(), "Snapshot sources must be regular files and cannot be symlinks.");
    }
  }
}

TEST_F(FileSignatureTest, RecordsSizeTimeInodeAndHash) {
  // An empty file is present, with a size of zero, and must not be confused with an absent one.
  platform::writeNewFile(at("empty"), "");
  auto empty = signature(at("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  platform::writeNewFile(at("f"), "content");
  // Entry 0 is the access time, left alone; entry 1 is the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
  auto first = signature(at("f"));
  ASSERT_TRUE(first);
  // 1700000000 s × 1,000,000,000 + 123456789 ns, which needs a file system that stores whole
  // nanoseconds.
  EXPECT_EQ(first->modifiedNanoseconds, 1700000000123456789);
  EXPECT_EQ(first->sha256, platform::sha256Hex("content"));
  EXPECT_TRUE(std::regex_match(first->sha256, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(signature(at("f")), first);

  // Only the modification time changes: the signatures differ.
  times[1].tv_nsec += 1;
  // At this date a double count of seconds moves in steps of about 238 ns and would miss a change
  // of 1 ns.
  ASSERT_EQ(utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
  auto touched = signature(at("f"));
  EXPECT_EQ(touched->sha256, first->sha256);
  EXPECT_EQ(touched->bytes, first->bytes);
  EXPECT_NE(touched, first);
}

TEST_F(FileSignatureTest, TimeBeyondNanosecondRangeFailsInAnOrderlyWay) {
  platform::writeNewFile(at("future"), "x");
  // 9300000000 s is 9.3e18 ns, above the int64_t limit of about 9.22e18, so the checked
  // multiplication in signature() reports overflow.
  struct timespec times[2] = {{0, UTIME_OMIT}, {9300000000, 0}};  // year 2264
  if (utimensat(AT_FDCWD, at("future").c_str(), times, 0) != 0) GTEST_SKIP() << "file system refuses the time";
  try {
    signature(at("future"));
    FAIL();
  } catch (const SnapshotError& error) {
    EXPECT_EQ(error.description(), "Could not inspect the Freeform source files.");
  }
}

}  // namespace
}  // namespace orvalise::archive
