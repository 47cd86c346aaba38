/*
 * Tests the durable replacement of a file in a scratch directory by its content, its exact
 * permission bits, and a listing that would show a hidden file left behind.
 */
#include "platform/files/replace_file.h"

#include <sys/stat.h>

#include "platform/failure.h"
#include "platform/files/scratch_directory_test.h"

namespace orvalise::platform {
namespace {

class ReplaceFile : public ScratchDirectoryTest {};

TEST_F(ReplaceFile, WritesANewFileAndReplacesAnOldOneWithExactlyTheMode) {
  const std::string path = at("state.json");
  // The umask belongs to the whole process, so the old one is kept and put back for the tests that
  // follow.
  const mode_t oldMask = ::umask(077);
  replaceFileDurably(path, "first", 0600);
  ::umask(022);
  // Another mode than the first call's, so the check below shows that the replaced file's mode is
  // not carried over.
  replaceFileDurably(path, "second", 0640);
  ::umask(oldMask);
  EXPECT_EQ(readFile(path), "second");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::listDirectory(dir_), std::vector<std::string>{"state.json"});
}

TEST_F(ReplaceFile, AFailureLeavesTheOldFileAndNoHiddenOne) {
  const std::string path = at("state.json");
  replaceFileDurably(path, "old", 0600);
  // A directory where the file should go: the rename over it fails.
  EXPECT_THROW(replaceFileDurably(at("missing/state.json"), "new", 0600), PlatformError);
  // The missing directory above already fails the open; here the hidden file is written and only
  // the rename fails, so the listing below checks its removal.
  ASSERT_EQ(::mkdir(at("taken").c_str(), 0700), 0);
  EXPECT_THROW(replaceFileDurably(at("taken"), "new", 0600), PlatformError);
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(testing::listDirectory(dir_), (std::vector<std::string>{"state.json", "taken"}));
}

}  // namespace
}  // namespace orvalise::platform
