#include "platform/text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "platform/failure.h"
#include "platform/text/base64.h"

namespace orvalise::platform {
namespace {

TEST(JsonWriterTest, PrettyDocumentWithUnescapedSlashAndNoTrailingLineFeed) {
  JsonWriter json;
  json.startObject();
  json.key("a");
  // The quote, backslash, line feed and control byte must come out escaped, while "/" and the two
  // UTF-8 bytes of U+00E9 pass through as they are.
  json.string("files/x+/y\"\\\n\x01\xc3\xa9");
  json.key("b");
  json.startArray();
  json.endArray();
  json.key("c");
  json.uint64(18446744073709551615ull);
  json.key("d");
  // The smallest int64 is written as a subtraction because 9223372036854775808 does not fit a
  // signed literal.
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

// Texts with nothing to escape are copied whole, the rest left to RapidJSON:
// either way the bytes must be RapidJSON's, whichever byte of a word the
// character that needs escaping sits in.
TEST(JsonWriterTest, EveryTextIsWrittenAsRapidJsonWritesIt) {
  std::vector<std::string> texts = {"", "a", "plain key", std::string(64, 'x')};
  for (char special : {'\x00', '\x1f', '"', '\\', ' ', '\x7f', '\x80', '\xff', '/', '!', '#', '[', ']'}) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'q');
      text[at] = special;
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    rapidjson::StringBuffer expected;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> reference(expected);
    reference.SetIndent(' ', 2);
    reference.StartObject();
    reference.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    reference.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    reference.EndObject();
    JsonWriter json;
    json.startObject();
    json.key(text);
    json.string(text);
    json.endObject();
    EXPECT_EQ(json.take(), std::string(expected.GetString(), expected.GetSize())) << ::testing::PrintToString(text);
  }
}

TEST(JsonWriterTest, Base64StringsSitInTheDocumentLikeAnyString) {
  JsonWriter json;
  json.startArray();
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
  // Closing the inner object brings back the outer order, whose last key is still "z".
  EXPECT_THROW(nested.key("y"), std::logic_error);
}

// Every real is the shortest text that reads back as the same double. The
// expected digits are another shortest printer's (Python's repr); the first
// rows are doubles for which a Grisu2 printer gives one digit too many.
TEST(JsonWriterTest, RealsAreTheShortestTextThatReadsBackTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {998853984.9464187, "998853984.9464186"},
      {473954600.99980249, "473954600.9998025"},
      {1586250219.3929952, "1586250219.392995"},
      {30364933696218073.0, "30364933696218070.0"},
      {-2.5229237582082789e-228, "-2.522923758208279e-228"},
      {-1.7067771653367919e-7, "-1.706777165336792e-7"},
      {6.0914367225973017e-24, "6.091436722597301e-24"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456.0, "123456.0"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1e22, "1e22"},
      {1e23, "1e23"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {790099992.0, "790099992.0"},
      {1e15, "1000000000000000.0"},
      {-1000.0, "-1000.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {-4503599627370497.0, "-4503599627370497.0"},
  };
  for (const Case& c : cases) {
    JsonWriter json;
    json.startArray();
    json.number(c.value);
    json.endArray();
    EXPECT_EQ(json.take(), std::string("[\n  ") + c.text + "\n]") << c.text;
    EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
  }
}

// Whole numbers are written as the whole number and ".0", whatever their
// trailing zeros, up to 2^53 and beyond.
TEST(JsonWriterTest, WholeRealsAreTheirDigits) {
  std::vector<int64_t> wholes = {1, 7, 10, 100, 120, 1001, 999999999, 1000000000};
  for (int shift = 1; shift <= 54; ++shift) {
    const int64_t power = int64_t{1} << shift;
    wholes.insert(wholes.end(), {power - 1, power, power + 1});
  }
  uint64_t seed = 0x9E3779B97F4A7C15;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    wholes.push_back(static_cast<int64_t>(seed >> (11 + i % 40)));
  }
  for (int64_t whole : wholes) {
    for (int64_t value : {whole, -whole}) {
      const auto real = static_cast<double>(value);
      JsonWriter json;
      json.startArray();
      json.number(real);
      json.endArray();
      // The text of the double's own value, which is `value` rounded to it.
      const std::string expected = std::to_string(static_cast<int64_t>(real)) + ".0";
      if (std::fabs(real) <= 9007199254740992.0) {
        EXPECT_EQ(json.take(), "[\n  " + expected + "\n]") << value;
      } else {
        const std::string text = json.take();
        EXPECT_EQ(std::strtod(text.c_str() + 4, nullptr), real) << value;
      }
    }
  }
}

TEST(JsonWriterTest, InfinityIsAnEncodingFailure) {
  JsonWriter json;
  json.startArray();
  EXPECT_THROW(json.number(INFINITY), Failure);
}


// Keeps each write as a separate piece, so that tests can check the piece sizes as well as the
// joined bytes. The write whose zero-based index equals failAt throws; the default index is out of
// reach.
class CollectingSink : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    if (writes.size() == failAt) throw Failure("the disk is full");
    writes.emplace_back(bytes);
  }
  std::string joined() const {
    std::string all;
    for (const std::string& piece : writes) all += piece;
    return all;
  }
  std::vector<std::string> writes;
  size_t failAt = SIZE_MAX;
};

// A document of several MiB: blobs that straddle the 1 MiB blocks, one blob
// and one text each larger than a block, and many small values.
std::string blobOfSize(size_t size) {
  std::string bytes(size, '\0');
  // Since 7 is odd, any 256 consecutive bytes hold every byte value once.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
  return bytes;
}

// Keys ascend at each level, as JsonWriter demands: blobs, cells, text, and type before value
// within a cell.
void writeLargeDocument(JsonWriter& json) {
  json.startObject();
  json.key("blobs");
  json.startArray();
  // The sizes leave remainders 0, 1 and 2 when divided by 3, so each padding length occurs. The 3
  // MiB blob splits into four groups of 786432 bytes, each giving 1 MiB of text, exactly one sink
  // block.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{700001}, size_t{3} << 20, size_t{65536}}) {
    json.base64String(blobOfSize(size));
  }
  json.endArray();
  json.key("cells");
  json.startArray();
  for (int i = 0; i < 40000; ++i) {
    json.startObject();
    json.key("type");
    json.string(i % 2 ? "real" : "text");
    json.key("value");
    json.number(i / 7.0);
    json.endObject();
  }
  json.endArray();
  json.key("text");
  json.string(std::string(1500000, 'q') + "/\"");
  json.endObject();
}

TEST(JsonWriterTest, ASinkReceivesTheSameBytesInBlocksOfBoundedSize) {
  JsonWriter inMemory;
  writeLargeDocument(inMemory);
  const std::string expected = inMemory.take();
  // Encoded in pieces, a blob still reads as its encoding in one piece.
  EXPECT_NE(expected.find("\"" + base64Encode(blobOfSize(size_t{3} << 20)) + "\""), std::string::npos);

  CollectingSink sink;
  JsonWriter streamed(sink);
  writeLargeDocument(streamed);
  streamed.finish();
  EXPECT_EQ(sink.joined(), expected);
  ASSERT_GT(sink.writes.size(), 4u);
  // Only the one text too large for a block (it may need six bytes per
  // character once escaped) makes a larger piece.
  size_t larger = 0;
  for (const std::string& piece : sink.writes) larger += piece.size() > (size_t{1} << 20) ? 1 : 0;
  EXPECT_LE(larger, 1u);
  EXPECT_THROW(streamed.take(), std::logic_error);
}

TEST(JsonWriterTest, ASinkFailurePassesThroughAndAnIncompleteDocumentIsNotFinished) {
  CollectingSink failing;
  // The first piece is accepted and the second throws, so the failure surfaces from a value call
  // in mid-document, before any finish().
  failing.failAt = 1;
  JsonWriter json(failing);
  try {
    writeLargeDocument(json);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.description(), "the disk is full");
  }

  CollectingSink sink;
  JsonWriter open(sink);
  open.startArray();
  open.int64(1);
  // The array is still open here; the writer below fails for another reason, having no sink.
  EXPECT_THROW(open.finish(), std::logic_error);
  JsonWriter inMemory;
  EXPECT_THROW(inMemory.finish(), std::logic_error);
}

}  // namespace
}  // namespace orvalise::platform
