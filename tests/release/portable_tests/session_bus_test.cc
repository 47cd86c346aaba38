// Deliberately broken: a test outside the linux-tools and desktop labels that
// starts a session bus of its own, which a Mac does not have. The portable
// tests check must refuse this file.

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PortabilityExample, StartsASessionBus) {
  EXPECT_EQ(std::system("dbus-daemon --session --print-address --fork >/dev/null"), 0);
}
