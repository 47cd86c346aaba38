/*
 * Runs the path comparisons and the link check on real directories, files and links, since the
 * answers come from the file system. Each test builds its own small tree in a scratch directory.
 * Where there is a table of cases, the path is printed on failure to identify the one that broke.
 */
#include "platform/files/directory_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "tests/support/scratch.h"

namespace orvalise::platform {
namespace {

TEST(DirectoryEntryTest, SameParentDirectoryAndNameWhateverTheSpellingOfTheParent) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  createDirectory(dir + "/live");
  // Has to exist, so that its case is refused for being a different directory and not for a
  // missing parent.
  createDirectory(dir + "/other");
  // A relative link target is resolved from the directory that holds the link, so this leads to
  // the live directory beside it.
  ASSERT_EQ(::symlink("live", (dir + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink("live/boards.db-wal", (dir + "/link-to-entry").c_str()), 0);
  const std::string wal = dir + "/live/boards.db-wal";  // need not exist
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {wal, true},
      {dir + "/linked/boards.db-wal", true},       // a linked parent is seen through
      {dir + "/other/boards.db-wal", false},       // another directory
      {dir + "/live/boards.db-wal2", false},       // another name
      {dir + "/link-to-entry", false},             // the entry itself is never followed
      {dir + "/missing/boards.db-wal", false},     // no parent, no entry
      {dir + "/live/boards.db-wal/x", false},      // below a file that is not there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameSameEntry(wal, c.other), c.same) << c.other;
    // The parents are looked up one after the other, so swapping the arguments takes a missing
    // parent through the other check.
    EXPECT_EQ(nameSameEntry(c.other, wal), c.same) << c.other;
  }
}

TEST(DirectoryEntryTest, ADirectoryIsWithinItselfAndItsAncestorsWhateverTheSpelling) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  createDirectory(dir + "/snap");
  createDirectory(dir + "/snap/deep");
  // A comparison of path text by prefix would wrongly accept this one. It exists, so the answer
  // comes from the climb and not from a failed lookup.
  createDirectory(dir + "/snap-two");
  writeNewFile(dir + "/snap/file", "x");
  // One step up from this link lands in snap, the parent of its target, and not in the scratch
  // directory that holds the link.
  ASSERT_EQ(::symlink("snap/deep", (dir + "/shortcut").c_str()), 0);
  struct Case {
    std::string inner;
    bool within;
  } cases[] = {
      {dir + "/snap", true},
      {dir + "/snap/", true},
      {dir + "/snap/deep", true},
      {dir + "/snap/deep/..", true},
      {dir + "/shortcut", true},        // a link into it is followed
      {dir + "/snap/deep/../..", false},  // its parent
      {dir + "/snap-two", false},         // a name that merely starts the same
      {dir, false},
      {"/", false},
      {dir + "/snap/missing", false},
      {dir + "/snap/file", false},        // not a directory
  };
  for (const Case& c : cases) EXPECT_EQ(directoryWithin(c.inner, dir + "/snap"), c.within) << c.inner;
  // The inner directory exists here, so the missing outer one alone makes the answer false.
  EXPECT_FALSE(directoryWithin(dir + "/snap", dir + "/missing"));
}

TEST(DirectoryEntryTest, LinkTargetExistsOnlyWhenSomethingIsThere) {
  testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  writeNewFile(dir + "/file", "x");
  ASSERT_EQ(::symlink("file", (dir + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", (dir + "/dangling").c_str()), 0);
  // The link names itself, so following it fails with ELOOP and not with ENOENT.
  ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
  // Here the lookup fails with ENOTDIR, because a regular file stands where a directory is needed.
  ASSERT_EQ(::symlink("file/below", (dir + "/through-file").c_str()), 0);
  EXPECT_TRUE(linkTargetExists(dir + "/to-file"));
  EXPECT_FALSE(linkTargetExists(dir + "/dangling"));
  EXPECT_FALSE(linkTargetExists(dir + "/loop"));
  EXPECT_FALSE(linkTargetExists(dir + "/through-file"));
}

}  // namespace
}  // namespace orvalise::platform
