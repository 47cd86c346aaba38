/*
 * Pins down byte string equality for differences in the first byte, the last byte and the length,
 * and unpadded URL base64 by known encodings.
 */
#include "platform/secrets/constant_time.h"

#include <gtest/gtest.h>

#include "platform/text/base64.h"

namespace orvalise::platform {
namespace {

TEST(ConstantTime, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(equalInConstantTime("482193", "482193"));
  EXPECT_TRUE(equalInConstantTime("", ""));
  EXPECT_FALSE(equalInConstantTime("482193", "482194"));
  EXPECT_FALSE(equalInConstantTime("482193", "582193"));
  EXPECT_FALSE(equalInConstantTime("48219", "482193"));
  // The explicit length keeps the byte after the NUL in view; a comparison that stopped at the NUL
  // would call these equal.
  EXPECT_FALSE(equalInConstantTime(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
  EXPECT_EQ(base64UrlEncodeUnpadded(""), "");
  EXPECT_EQ(base64UrlEncodeUnpadded("a"), "YQ");
  EXPECT_EQ(base64UrlEncodeUnpadded("ab"), "YWI");
  EXPECT_EQ(base64UrlEncodeUnpadded("\xfb\xff"), "-_8");
  // 32 bytes encode to 44 characters with one "=", which leaves 43.
  EXPECT_EQ(base64UrlEncodeUnpadded(std::string(32, '\xff')).size(), 43u);
}

}  // namespace
}  // namespace orvalise::platform
