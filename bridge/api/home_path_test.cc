/*
 * Runs the home shortening over a table of texts and homes, some to be rewritten and some to come
 * back unchanged.
 */
#include "bridge/api/home_path.h"

#include <gtest/gtest.h>

namespace orvalise::bridge {
namespace {

TEST(WithoutHome, WritesPathsInTheHomeFromTilde) {
  struct Case {
    const char* text;
    const char* home;
    const char* expected;
  };
  // In "/x/Users/al/a" the home is found at index 2 but follows a name character, so it stays. The
  // last three homes (root, empty, relative) turn replacement off.
  const Case cases[] = {
      {R"(Could not open for reading "/Users/al/Library/x/boards.db": Permission denied)", "/Users/al",
       R"(Could not open for reading "~/Library/x/boards.db": Permission denied)"},
      {"/Users/al and /Users/al/a", "/Users/al/", "~ and ~/a"},
      {"/Users/alice/a", "/Users/al", "/Users/alice/a"},
      {"/Users/al.old/a", "/Users/al", "/Users/al.old/a"},
      {"/x/Users/al/a", "/Users/al", "/x/Users/al/a"},
      {"/tmp/a", "/Users/al", "/tmp/a"},
      {"/a/b", "/", "/a/b"},
      {"/a/b", "", "/a/b"},
      {"/a/b", "relative", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutHome(c.text, c.home), c.expected) << c.text;
}

}  // namespace
}  // namespace orvalise::bridge
