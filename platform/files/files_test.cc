#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/files/scratch_directory_test.h"
#include "platform/files/sha256.h"

namespace orvalise::platform {
namespace {

using FilesTest = ScratchDirectoryTest;

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST_F(FilesTest, KindsAndExistence) {
  writeNewFile(at("file"), "abc");
  createDirectory(at("dir"));
  ASSERT_EQ(symlink("file", at("link").c_str()), 0);
  ASSERT_EQ(symlink("nothing", at("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);

  EXPECT_EQ(itemInfo(at("file"))->kind, ItemKind::regular);
  EXPECT_EQ(itemInfo(at("file"))->size, 3u);
  EXPECT_EQ(itemInfo(at("dir"))->kind, ItemKind::directory);
  EXPECT_EQ(itemInfo(at("link"))->kind, ItemKind::symlink);
  EXPECT_EQ(itemInfo(at("fifo"))->kind, ItemKind::other);
  EXPECT_FALSE(itemInfo(at("none")).has_value());
  // Here lstat fails with ENOTDIR instead of ENOENT, because "file" is not a directory; both must
  // give an empty result.
  EXPECT_FALSE(itemInfo(at("file/below")).has_value());

  // The first link leads to "file" and is found through it. The dangling one is itself on disk,
  // but itemExists asks about its target.
  EXPECT_TRUE(itemExists(at("link")));
  EXPECT_FALSE(itemExists(at("dangling")));
  EXPECT_FALSE(itemExists(at("none")));
}

TEST_F(FilesTest, WriteNewFileNeverOverwritesNorFollowsLinks) {
  writeNewFile(at("out"), "first");
  EXPECT_THROW(writeNewFile(at("out"), "second"), PlatformError);
  EXPECT_EQ(readFile(at("out")), "first");

  ASSERT_EQ(symlink("target", at("link").c_str()), 0);
  // O_EXCL refuses a name held by a link even when the target is missing. With O_CREAT alone the
  // open would create "target" through the link.
  EXPECT_THROW(writeNewFile(at("link"), "x"), PlatformError);
  EXPECT_FALSE(itemExists(at("target")));

  try {
    writeNewFile(at("missing/out"), "x");
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.description(), "Could not create file \"" + at("missing/out") + "\": No such file or directory");
  }
}

TEST_F(FilesTest, CopyIsExclusiveAndExact) {
  // Three MiB take several rounds when the 1 MiB block copy is used, and the zero byte would cut
  // the content short if a step treated it as a C string.
  std::string content(3 << 20, 'x');
  content[12345] = '\0';
  writeNewFile(at("src"), content);
  copyFileExclusive(at("src"), at("dst"));
  EXPECT_EQ(readFile(at("dst")), content);
  writeNewFile(at("taken"), "keep");
  EXPECT_THROW(copyFileExclusive(at("src"), at("taken")), PlatformError);
  EXPECT_EQ(readFile(at("taken")), "keep");
  // An empty source ends the copy before a byte is written, yet the new file must still appear.
  writeNewFile(at("empty"), "");
  copyFileExclusive(at("empty"), at("empty-copy"));
  EXPECT_EQ(itemInfo(at("empty-copy"))->size, 0u);
}

// Copies and hashes open their source as the read-only opener does: a link
// is not followed, a FIFO is not waited on, and nothing is made for either.
TEST_F(FilesTest, CopiesAndHashesReadOnlyRegularFilesAndWaitOnNothing) {
  writeNewFile(at("src"), "content");
  ASSERT_EQ(::symlink(at("src").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const char* source : {"link", "fifo"}) {
    SCOPED_TRACE(source);
    EXPECT_THROW(copyFileExclusive(at(source), at(std::string(source) + "-copy")), PlatformError);
    EXPECT_FALSE(itemInfo(at(std::string(source) + "-copy")));
    EXPECT_THROW(sha256OfFile(at(source)), PlatformError);
  }
  // A copy from a file already open is made from its start, with its mode.
  ASSERT_EQ(::chmod(at("src").c_str(), 0640), 0);
  ReadOnlyFile open = ReadOnlyFile::open(at("src"));
  char skipped[3];
  ASSERT_EQ(::read(open.descriptor(), skipped, sizeof skipped), 3);
  copyFileExclusive(open, at("from-open"));
  EXPECT_EQ(readFile(at("from-open")), "content");
  EXPECT_EQ(itemInfo(at("from-open"))->kind, ItemKind::regular);
  struct stat st;
  ASSERT_EQ(::stat(at("from-open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~currentUmask());
  EXPECT_EQ(sha256OfFile(open), sha256Hex("content"));
}

// The final move of a staging directory must survive something appearing at
// the destination after the destination was checked. Plain rename(2) would
// replace an empty directory or a file there.
TEST_F(FilesTest, MoveNeverReplacesWhatAppearedAtTheTarget) {
  for (const char* kind : {"empty directory", "file", "dangling link", "link to directory"}) {
    SCOPED_TRACE(kind);
    std::string staging = at("staging"), target = at("target");
    createDirectory(staging);
    writeNewFile(staging + "/snapshot.json", "{}");
    std::string what = kind;
    if (what == "empty directory") {
      createDirectory(target);
    }
    if (what == "file") {
      writeNewFile(target, "theirs");
    }
    if (what == "dangling link") {
      ASSERT_EQ(symlink("nowhere", target.c_str()), 0);
    }
    if (what == "link to directory") {
      // This link leads to a real directory, so the removeTree(target) below must take away the
      // link without entering dir_.
      ASSERT_EQ(symlink(dir_.c_str(), target.c_str()), 0);
    }
    // itemInfo uses lstat, so in the two link cases this describes the link and not what it points
    // to.
    ItemInfo beforeMove = *itemInfo(target);

    EXPECT_THROW(moveItemNoReplace(staging, target), PlatformError);
    ItemInfo afterMove = *itemInfo(target);
    // The same inode number shows that the item was left in place, not swapped for another of its
    // kind.
    EXPECT_EQ(afterMove.inode, beforeMove.inode);
    EXPECT_EQ(afterMove.kind, beforeMove.kind);
    if (what == "file") {
      EXPECT_EQ(readFile(target), "theirs");
    }
    if (what == "empty directory") {
      EXPECT_FALSE(itemExists(target + "/snapshot.json"));
    }
    EXPECT_TRUE(itemExists(staging + "/snapshot.json"));
    // Both names must be free again, or createDirectory would fail with EEXIST in the next round.
    removeTree(staging);
    removeTree(target);
  }
}

TEST_F(FilesTest, RemoveTreeRemovesLinksWithoutFollowing) {
  createDirectory(at("keep"));
  writeNewFile(at("keep/precious"), "p");
  createDirectory(at("tree"));
  createDirectory(at("tree/sub"));
  writeNewFile(at("tree/sub/f"), "f");
  // The link points out of the tree. Were it followed, keep/precious would be deleted along with
  // the rest.
  ASSERT_EQ(symlink(at("keep").c_str(), at("tree/link").c_str()), 0);
  removeTree(at("tree"));
  EXPECT_FALSE(itemInfo(at("tree")).has_value());
  EXPECT_EQ(readFile(at("keep/precious")), "p");
}

}  // namespace
}  // namespace orvalise::platform
