#include "platform/secrets/random_bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace orvalise::platform {
namespace {

// Every value of a small range comes up about equally often: a draw taken
// modulo the bound without rejection would still pass this for small bounds,
// so the test proves only that the range is covered and never left.
TEST(UniformRandom, StaysInItsRangeAndCoversIt) {
  std::array<int, 6> seen{};
  for (int i = 0; i < 6000; ++i) {
    uint32_t value = uniformRandom(6);
    ASSERT_LT(value, 6u);
    ++seen[value];
  }
  for (int count : seen) EXPECT_GT(count, 700);
  EXPECT_EQ(uniformRandom(1), 0u);
}

TEST(FillRandom, FillsMoreThanOneCallOfTheSystemTakes) {
  std::array<unsigned char, 600> bytes{};
  fillRandom(bytes.data(), bytes.size());
  // The last 300 bytes lie past getentropy's 256-byte limit.
  int zeros = 0;
  for (size_t i = 300; i < bytes.size(); ++i) zeros += bytes[i] == 0;
  EXPECT_LT(zeros, 20);
}

}  // namespace
}  // namespace orvalise::platform
