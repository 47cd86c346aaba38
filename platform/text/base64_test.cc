#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvalise::platform {
namespace {

TEST(Base64Test, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      // RFC 4648, section 10
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff", 2), "AP8="},
      {"\xfb\xff", "+/8="},
      {std::string(9, '\xff'), "////////////"},
      {std::string(8, '\0'), "AAAAAAAAAAA="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64Encode(c.bytes), c.text) << c.text;
}

// Six bits at a time, as the standard describes it: every length from empty
// to past several of the encoder's strides, every byte value.
std::string bitByBit(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  if (held > 0) text.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

TEST(Base64Test, EveryLengthAndByteReadsAsTheStandardSays) {
  std::string bytes;
  uint64_t seed = 0x2545F4914F6CDD1D;
  for (int i = 0; i < 300; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    bytes.push_back(static_cast<char>(i < 256 ? i : seed));
  }
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view part = std::string_view(bytes).substr(bytes.size() - length);
    const std::string text = base64Encode(part);
    ASSERT_EQ(text, bitByBit(part)) << length;
    ASSERT_EQ(text.size(), base64Length(length));
    // Into a buffer, nothing is written past the text.
    std::string buffer(base64Length(length) + 8, '#');
    base64EncodeTo(part, buffer.data());
    ASSERT_EQ(buffer, text + std::string(8, '#')) << length;
  }
}

}  // namespace
}  // namespace orvalise::platform
