#include "platform/text/latin1.h"

#include <gtest/gtest.h>

namespace orvalise::platform {
namespace {

TEST(Latin1, EveryByteBecomesItsCharacterAndComesBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = latin1ToUtf8(all);
  EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
  EXPECT_EQ(utf8.substr(0, 128), all.substr(0, 128));
  EXPECT_EQ(utf8.substr(128, 4), "\xC2\x80\xC2\x81");
  EXPECT_EQ(utf8.substr(utf8.size() - 4), "\xC3\xBE\xC3\xBF");
  EXPECT_EQ(utf8ToLatin1(utf8), all);
  EXPECT_EQ(latin1ToUtf8("text/x-caf\xE9"), "text/x-caf\xC3\xA9");
}

TEST(Latin1, TextThatLatin1CannotHoldHasNoLatin1Form) {
  for (const char* text : {
           "\xC4\x80",          // U+0100, the first character beyond Latin-1
           "\xE2\x86\x97",      // U+2197
           "\xF0\x9F\x98\x80",  // U+1F600
           "\xC3",              // a sequence cut short
           "\xC3\x41",          // a lead byte without its continuation
           "\xC1\xA9",          // an overlong form of U+0069
           "\xA9",              // a continuation byte alone
           "\xFF",
       }) {
    EXPECT_EQ(utf8ToLatin1(text), std::nullopt) << text;
  }
  EXPECT_EQ(utf8ToLatin1(""), "");
}

}  // namespace
}  // namespace orvalise::platform
