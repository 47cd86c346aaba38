/*
 * Checks parseJson from both sides: what a parsed document hands back through its accessors, and
 * which texts yield no value at all. A failed lookup or conversion is an empty result to test for.
 */
#include "platform/text/json_value.h"

#include <gtest/gtest.h>

namespace orvalise::platform {
namespace {

TEST(JsonValue, ReadsNestedDocumentsAndFindsMembers) {
  std::optional<JsonValue> document =
      parseJson(R"({"format":"x","version":1,"list":[{"a":"b"},2,true,null,1.5],"big":18446744073709551615})");
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->member("format") && document->member("format")->string());
  EXPECT_EQ(*document->member("format")->string(), "x");
  ASSERT_TRUE(document->member("version")->integer());
  EXPECT_EQ(*document->member("version")->integer(), 1);
  const std::vector<JsonValue>* list = document->member("list")->array();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ(*(*list)[0].member("a")->string(), "b");
  EXPECT_EQ(*(*list)[1].integer(), 2);
  // This is 2^64 - 1, larger than a signed 64-bit integer can hold: the document still parses, but
  // integer() gives nothing.
  EXPECT_FALSE(document->member("big")->integer());
  EXPECT_EQ(document->member("absent"), nullptr);
  EXPECT_EQ((*list)[1].member("a"), nullptr);  // not an object
}

TEST(JsonValue, RefusesWhatIsNotExactlyOneWellFormedValue) {
  for (const char* text : {"", "{", R"({"a":1,"a":2})", R"({"a":1} x)", R"({"a":1}{})", "[1,]", "{'a':1}", "nul"}) {
    EXPECT_FALSE(parseJson(text)) << text;
  }
  // Whitespace around the value is accepted, while further content after it is refused.
  EXPECT_TRUE(parseJson(R"( {"code":"482193"} )"));
}

}  // namespace
}  // namespace orvalise::platform
