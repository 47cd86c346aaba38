#include "archive/catalog/board_title.h"

#include <gtest/gtest.h>

#include "tests/fixtures/protobuf_encoding.h"

namespace orvalise::archive {
namespace {

using testing::varint;
std::string field(uint64_t number, std::string_view bytes) { return testing::lengthDelimited(number, bytes); }
// The filler follows every item, the last one included.
std::string texts(std::initializer_list<std::string_view> items, const std::string& between = "") {
  std::string out;
  for (std::string_view item : items) out += field(2, item) + between;
  return out;
}
// The explicit length 8 keeps the zero byte inside the literal, which would otherwise end the
// string early. The four bytes after "crdt" can hold anything, since the reader skips to offset 8.
std::string envelope(const std::string& top) { return std::string("crdt\xff\x00\x7f\x80", 8) + top; }
// All markers are right here, so with the default filler only the title itself can cause a
// rejection.
std::string board(std::string_view title, const std::string& between = "") {
  return envelope(field(6, texts({"a", "b", title, "c", "d", "e", "f", "g"}, between)));
}

// The position is checked on failure too. Nine FF bytes give 63 one bits, and a final 01 adds bit
// 63 to reach UINT64_MAX; a final 02 is read, then refused, leaving position at 10. Twelve
// continuation bytes also stop at 10.
TEST(ProtobufTest, VarintLimits) {
  struct Case {
    std::string bytes;
    std::optional<uint64_t> value;
    size_t position;
  } cases[] = {
      {std::string("\x00", 1), 0, 1},
      {std::string("\x80\x00", 2), 0, 2},  // overlong zero is accepted
      {"\xac\x02", 300, 2},
      {std::string(9, '\xff') + "\x01", UINT64_MAX, 10},
      {std::string(9, '\x80') + "\x01", uint64_t{1} << 63, 10},
      {std::string(9, '\xff') + "\x02", std::nullopt, 10},
      {std::string(9, '\xff') + "\x80", std::nullopt, 10},
      {std::string(12, '\x80'), std::nullopt, 10},
      {"\x80\x80", std::nullopt, 2},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    EXPECT_EQ(protobufVarint(c.bytes, position), c.value) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(position, c.position);
  }
}

TEST(ProtobufTest, FieldsKeepOnlyLengthDelimitedOnesInOrder) {
  // A varint, a 64-bit and a 32-bit field stand between the three that must be kept. Field number
  // 0 is accepted because its key is 0 << 3 | 2 = 2, not 0. UINT64_MAX >> 3 is the largest
  // possible number, as the key's low three bits hold the wire type.
  std::string bytes = varint(1 << 3 | 0) + varint(150) + field(3, "xy") + varint(2 << 3 | 1) + std::string(8, 'q') +
                      varint(4 << 3 | 5) + "abcd" + field(0, "") + field(UINT64_MAX >> 3, "z");
  auto fields = protobufFields(bytes);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0].number, 3u);
  EXPECT_EQ((*fields)[0].value, "xy");
  EXPECT_EQ((*fields)[1].number, 0u);
  EXPECT_EQ((*fields)[2].number, UINT64_MAX >> 3);
  // Empty input is a valid message without fields, so the result holds an empty list and can be
  // dereferenced.
  EXPECT_EQ(protobufFields("")->size(), 0u);
  // In order: key 0, the group types 3 and 4, the undefined types 6 and 7, seven bytes where eight
  // are needed, three where four are needed, a length of 3 over two bytes, a length of 2^63, and a
  // varint that never ends.
  for (const std::string& bad : {varint(0), varint(1 << 3 | 3), varint(1 << 3 | 4), varint(1 << 3 | 6),
                                 varint(1 << 3 | 7), varint(1 << 3 | 1) + "1234567", varint(1 << 3 | 5) + "123",
                                 varint(1 << 3 | 2) + varint(3) + "ab", varint(1 << 3 | 2) + varint(uint64_t{1} << 63),
                                 varint(1 << 3 | 0) + "\x80"}) {
    EXPECT_FALSE(protobufFields(bad)) << ::testing::PrintToString(bad);
  }
}

TEST(BoardTitleTest, AcceptsOnlyTheOneKnownPathAndPlainText) {
  const std::string other = varint(9 << 3 | 0) + varint(5) + field(7, "x");
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::optional<std::string> title;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", std::string(), std::nullopt},
      {"only the envelope", std::string("crdt\0\0\0\0", 8), std::nullopt},
      {"upper-case envelope", "CRDT" + board("T").substr(4), std::nullopt},
      {"plain", board("Weekly plan"), "Weekly plan"},
      {"trimmed", board(" Weekly plan "), "Weekly plan"},
      {"trimmed line breaks and NEL", board("\n\t\u3000Plan\u2028\r\xc2\x85"), "Plan"},
      {"inner space kept", board("a  b"), "a  b"},
      {"ends in a four-byte scalar", board("Plan \U0001F600\u3000"), "Plan \U0001F600"},
      {"only wide spaces", board("\u3000\u2029\u00a0"), std::nullopt},
      {"1000 bytes once trimmed", board("\u3000" + std::string(998, 'x') + "\u00e9 "), std::string(998, 'x') + "\u00e9"},
      {"markers not UTF-8 are not counted", envelope(field(6, texts({"a", "\xff", "b", "T", "c", "d", "e", "f", "g"}))), "T"},
      {"other fields interleaved", board("Plan", other), "Plan"},
      {"varint field 6 beside one message", envelope(varint(6 << 3) + varint(1) + field(6, texts({"a", "b", "T", "c", "d", "e", "f", "g"}))), "T"},
      {"field 6 twice", envelope(field(6, texts({"a", "b", "T", "c", "d", "e", "f", "g"})) + field(6, "")), std::nullopt},
      {"no field 6", envelope(field(5, texts({"a", "b", "T", "c", "d", "e", "f", "g"}))), std::nullopt},
      {"ninth entry not UTF-8", envelope(field(6, texts({"a", "b", "T", "c", "d", "e", "f", "g", "\xff"}))), "T"},
      {"ninth entry valid", envelope(field(6, texts({"a", "b", "T", "c", "d", "e", "f", "g", "h"}))), std::nullopt},
      {"markers reordered", envelope(field(6, texts({"b", "a", "T", "c", "d", "e", "f", "g"}))), std::nullopt},
      {"marker in upper case", envelope(field(6, texts({"A", "b", "T", "c", "d", "e", "f", "g"}))), std::nullopt},
      {"only spaces", board("   "), std::nullopt},
      {"interior line feed", board("a\nb"), std::nullopt},
      {"interior tab", board("a\tb"), std::nullopt},
      {"zero-width space", board("a\u200bb"), std::nullopt},
      {"zero-width joiner", board("a\u200db"), std::nullopt},
      {"right-to-left override", board("a\u202eb"), std::nullopt},
      {"format character at the end is not trimmed", board("ab\u200b"), std::nullopt},
      {"byte order mark", board("\ufeffab"), std::nullopt},
      {"soft hyphen", board("a\u00adb"), std::nullopt},
      {"C1 control", board("a\u0080b"), std::nullopt},
      {"1000 bytes", board(std::string(998, 'x') + "\u00e9"), std::string(998, 'x') + "\u00e9"},
      {"1001 bytes", board(std::string(999, 'x') + "\u00e9"), std::nullopt},
      {"title not UTF-8 is dropped", board("\xc3("), std::nullopt},
      {"length one past the end", envelope(varint(6 << 3 | 2) + varint(3) + "ab"), std::nullopt},
      {"wire type 3 in the inner message", envelope(field(6, texts({"a", "b", "T", "c", "d", "e", "f", "g"}) + varint(1 << 3 | 3))), std::nullopt},
      {"wire type 7 at the top", board("T") + varint(1 << 3 | 7), std::nullopt},
      {"key 0", board("T") + varint(0), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> data;
    if (c.data) data = *c.data;
    EXPECT_EQ(verifiedBoardTitle(data), c.title) << c.name;
  }
}

}  // namespace
}  // namespace orvalise::archive
