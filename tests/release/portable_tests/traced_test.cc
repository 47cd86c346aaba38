// Labelled linux-tools by the example's listing: its use of strace is fine,
// and the portable tests check must not name this file. Only a comment
// mentions /proc/ here, which does not count either.

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PortabilityExampleLinux, RunsUnderStrace) { EXPECT_EQ(std::system("strace -o /dev/null true"), 0); }
