// Deliberately broken: a test outside the linux-tools and desktop labels that
// writes into /dev/full, which macOS does not have. The portable tests check
// must refuse this file.

#include <gtest/gtest.h>

#include <cstdio>

TEST(PortabilityExample, WritesIntoAFullDisk) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::fclose(full);
}
