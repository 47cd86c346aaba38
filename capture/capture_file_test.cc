/*
 * Pins the exact bytes of an encoded capture, then checks them from the reader's side with a
 * separate JSON parser. The other tests cover the empty list and the edges of valid UTF-8.
 */
#include "capture/capture_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/failure.h"

namespace orvalise::capture {
namespace {

TEST(CaptureFile, IsCompactWithEscapedSlashesAndRawUtf8) {
  Capture capture({{"com.apple.drawing", "ab/c+/=="},
                   {"org.example.caf\xc3\xa9 \"q\" \\ \x01\t\xf0\x9f\x93\x8b", ""}});
  EXPECT_EQ(encodeCapture(capture),
            "{\"format\":\"orvalise.clipboard\",\"version\":1,\"flavors\":["
            "{\"uti\":\"com.apple.drawing\",\"base64\":\"ab\\/c+\\/==\"},"
            "{\"uti\":\"org.example.caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001\\t\xf0\x9f\x93\x8b\",\"base64\":\"\"}]}");
}

TEST(CaptureFile, AReaderGetsBackTheExactTexts) {
  std::string everyByte;
  for (int c = 1; c < 0x80; ++c) everyByte += static_cast<char>(c);
  Capture capture({{everyByte, "//+/AAA="}, {"com.apple.freeform", "////"}});
  nlohmann::json parsed = nlohmann::json::parse(encodeCapture(capture));
  EXPECT_EQ(parsed["format"], "orvalise.clipboard");
  EXPECT_EQ(parsed["version"], 1);
  EXPECT_TRUE(parsed["version"].is_number_integer());
  ASSERT_EQ(parsed["flavors"].size(), 2u);
  EXPECT_EQ(parsed["flavors"][0]["uti"], everyByte);
  EXPECT_EQ(parsed["flavors"][0]["base64"], "//+/AAA=");
  EXPECT_EQ(parsed["flavors"][1]["base64"], "////");
}

TEST(CaptureFile, AnEmptyListIsAValidDocument) {
  EXPECT_EQ(encodeCapture(Capture({})), "{\"format\":\"orvalise.clipboard\",\"version\":1,\"flavors\":[]}");
}

TEST(CaptureFile, RefusesTextThatIsNotUtf8) {
  // In order: a lone continuation byte, an overlong NUL, two truncated sequences, a surrogate,
  // U+110000, a lead byte past F4, an overlong "/" and a byte that never occurs in UTF-8.
  for (const char* text : {"\x80", "a\xc0\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                           "\xe0\x80\xaf", "\xff"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_THROW(encodeCapture(Capture({Flavor{text, ""}})), Failure);
  }
  // The nearest accepted neighbours of those refusals: U+10FFFF, U+D7FF just below the surrogates,
  // and U+0800, the first value that needs three bytes.
  EXPECT_NO_THROW(encodeCapture(Capture({Flavor{"\xf4\x8f\xbf\xbf \xed\x9f\xbf \xe0\xa0\x80", ""}})));
}

}  // namespace
}  // namespace orvalise::capture
