/*
 * Tests JsonWriter by comparing whole documents as exact strings, indentation and escapes
 * included, and by provoking its refusals: keys out of order and an infinite number.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/base64.h"
#include "platform/failure.h"

namespace orvalise::platform {
namespace {

TEST(JsonWriterTest, PrettyDocumentWithUnescapedSlashAndNoTrailingLineFeed) {
  JsonWriter json;
  json.startObject();
  json.key("a");
  // The slash and the plus stay as they are; quote, backslash, line feed and control byte 1 are
  // escaped; the UTF-8 bytes c3 a9 pass through.
  json.string("files/x+/y\"\\\n\x01\xc3\xa9");
  json.key("b");
  json.startArray();
  json.endArray();
  json.key("c");
  json.uint64(18446744073709551615ull);
  json.key("d");
  // Written as a subtraction, since 9223372036854775808 alone does not fit a long long.
  json.int64(-9223372036854775807ll - 1);
  json.key("e");
  json.number(2.0);
  json.endObject();
  EXPECT_EQ(json.take(),
            "{\n"
            "  \"a\": \"files/x+/y\\\"\\\\\\n\\u0001\xc3\xa9\",\n"
            "  \"b\": [],\n"
            "  \"c\": 18446744073709551615,\n"
            "  \"d\": -9223372036854775808,\n"
            "  \"e\": 2.0\n"
            "}");
}

TEST(JsonWriterTest, Base64StringsSitInTheDocumentLikeAnyString) {
  JsonWriter json;
  json.startArray();
  // The bytes fb ff split into the values 62, 63 and 60, so both special characters of the
  // alphabet and the padding appear: "+/8=".
  json.base64String("\xfb\xff");
  json.base64String("");
  json.startObject();
  json.key("v");
  json.base64String(std::string(70000, 'a'));
  json.endObject();
  json.endArray();
  EXPECT_EQ(json.take(), "[\n  \"+/8=\",\n  \"\",\n  {\n    \"v\": \"" + base64Encode(std::string(70000, 'a')) +
                             "\"\n  }\n]");
}

TEST(JsonWriterTest, KeysOutOfOrderAreAProgrammingError) {
  JsonWriter json;
  json.startObject();
  json.key("b");
  json.int64(1);
  EXPECT_THROW(json.key("a"), std::logic_error);
  JsonWriter nested;
  nested.startObject();
  nested.key("z");
  nested.startObject();
  nested.key("a");  // a new object starts its own order
  nested.int64(1);
  nested.endObject();
  // Closing the inner object brings back the outer one's last key, "z", and "y" sorts before it.
  EXPECT_THROW(nested.key("y"), std::logic_error);
}

TEST(JsonWriterTest, InfinityIsAnEncodingFailure) {
  JsonWriter json;
  json.startArray();
  EXPECT_THROW(json.number(INFINITY), Failure);
}

}  // namespace
}  // namespace orvalise::platform
