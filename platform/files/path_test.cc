/*
 * Checks the path functions on fixed texts, without needing any of the named items on disk.
 */
#include "platform/files/path.h"

#include <gtest/gtest.h>

namespace orvalise::platform {
namespace {

TEST(PathTest, StandardizedPathIsAbsoluteAndLexical) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"boards.db", "/work/dir/boards.db"},
      {"./a/../b", "/work/dir/b"},
      {"../x", "/work/x"},
      {"/abs//p/./q/", "/abs/p/q"},
      {"/a/b/../../..", "/"},
      {"", "/work/dir"},
      {"/", "/"},
      {"a/..", "/work/dir"},
      {"/x/.orvalise/../y", "/x/y"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(standardizedPath(c.text, "/work/dir"), c.expected) << c.text;
}

TEST(PathTest, Components) {
  EXPECT_EQ(lastPathComponent("/a/b/boards.db"), "boards.db");
  // The trailing slash has to go first, or the last component would be empty.
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  EXPECT_EQ(deletingLastPathComponent("/a/b"), "/a");
  EXPECT_EQ(deletingLastPathComponent("/a"), "/");
  EXPECT_EQ(appendingPathComponent("/a", "b"), "/a/b");
  // The root already ends in a slash; adding another would give "//b".
  EXPECT_EQ(appendingPathComponent("/", "b"), "/b");
}

}  // namespace
}  // namespace orvalise::platform
