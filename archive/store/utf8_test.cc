#include "archive/store/utf8.h"

#include <gtest/gtest.h>

namespace orvalise::archive {
namespace {

// One U+FFFD per maximal subpart, as in the Unicode standard's own examples.
TEST(Utf8Test, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x86\x97\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x86\x97\xF0\x9F\x98\x80"},
      {"\x80", R},
      {"\xC0\xAF", R + R},                      // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},              // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},              // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xF0\x9F\x98", R},                      // truncated at the end: one subpart
      {"\xF0\x9F\x98" "a", R + "a"},
      {"\xE2\x86" "\xE2\x86\x97", R + "\xE2\x86\x97"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xFF\xFE", R + R},
  };
  for (const Case& c : cases) EXPECT_EQ(replacingIllFormedUtf8(c.in), c.out) << c.in;
}

TEST(Utf8Test, DecodeRefusesAnyIllFormedInput) {
  EXPECT_EQ(decodeUtf8("a\xE2\x86\x97"), std::u32string(U"a\u2197"));
  // Empty input is well formed: the result holds an empty string and is not nullopt.
  EXPECT_EQ(decodeUtf8(""), std::u32string());
  // One bad byte at the end discards the "a" decoded before it too.
  EXPECT_FALSE(decodeUtf8("a\x80"));
  EXPECT_FALSE(decodeUtf8("\xED\xA0\x80"));
}

TEST(Utf8Test, EncodeIsTheInverseOfDecodeAtEveryLengthBoundary) {
  // The length 11 is given because the first scalar is NUL, where a plain pointer would end the
  // string. D7FF and E000 are the neighbours of the surrogate range.
  std::u32string scalars(U"\u0000\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF\U00010000\U0010FFFF", 11);
  std::string bytes = encodeUtf8(scalars);
  // 29 bytes: two of length 1, two of length 2, five of length 3 and two of length 4.
  EXPECT_EQ(bytes, std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF"
                               "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                               29));
  EXPECT_EQ(decodeUtf8(bytes), scalars);
  EXPECT_EQ(encodeUtf8(U""), "");
}

TEST(Utf8Test, CheckingAndSteppingAgreeWithDecoding) {
  for (std::string_view text : {"", "plain", "a\x80", "\xED\xA0\x80", "\xC0\xAF", "\xE0\x80\x80", "\xF4\x90\x80\x80",
                                "\xF0\x9F\x98", "\xC3(", "\xFF", "caf\xC3\xA9 \xE2\x86\x97 \xF0\x9F\x98\x80"}) {
    EXPECT_EQ(isWellFormedUtf8(text), decodeUtf8(text).has_value()) << ::testing::PrintToString(text);
  }
  const std::u32string scalars(U"\u0000\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", 8);
  const std::string bytes = encodeUtf8(scalars);
  std::u32string forward, backward;
  for (size_t i = 0; i < bytes.size();) {
    Utf8Scalar scalar = utf8ScalarAt(bytes, i);
    forward.push_back(scalar.value);
    i += scalar.length;
  }
  for (size_t end = bytes.size(); end > 0;) {
    end = utf8ScalarBefore(bytes, end);
    backward.insert(backward.begin(), utf8ScalarAt(bytes, end).value);
  }
  EXPECT_EQ(forward, scalars);
  EXPECT_EQ(backward, scalars);
}

}  // namespace
}  // namespace orvalise::archive
