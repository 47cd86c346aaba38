/*
 * Runs base64Encode over one table that covers each padding length, a NUL byte and both symbol
 * characters.
 */
#include "platform/text/base64.h"

#include <gtest/gtest.h>

namespace orvalise::platform {
namespace {

TEST(Base64Test, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {std::string("\x00\xff", 2), "AP8="},
      {"\xfb\xff", "+/8="},
      {std::string(100, '\xff'), nullptr},
  };
  for (const Case& c : cases) {
    std::string text = base64Encode(c.bytes);
    // A null text marks a case checked only for length and line breaks: 100 bytes give 4 * 34 =
    // 136 characters.
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(text.size(), 4 * ((c.bytes.size() + 2) / 3));
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace orvalise::platform
