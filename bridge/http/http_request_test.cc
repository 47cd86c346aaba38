#include "bridge/http/http_request.h"

#include <gtest/gtest.h>

namespace orvalise::bridge {
namespace {

using Outcome = HeadParse::Outcome;

TEST(HttpRequestHead, ReadsTheRequestLineAndFields) {
  const std::string text =
      "GET /v1/status?x=1 HTTP/1.1\r\nHost:  127.0.0.1:48117 \r\nOrigin: https://a.example\r\n\r\nNEXT";
  HeadParse parse = parseRequestHead(text);
  ASSERT_EQ(parse.outcome, Outcome::complete) << parse.problem;
  // The four bytes of "NEXT" lie behind the blank line and must not be counted, because headBytes
  // tells where whatever follows the head begins.
  EXPECT_EQ(parse.headBytes, text.size() - 4);
  EXPECT_EQ(parse.request.method, "GET");
  EXPECT_EQ(parse.request.target, "/v1/status?x=1");
  EXPECT_EQ(parse.request.path, "/v1/status");
  EXPECT_EQ(parse.request.single("host"), "127.0.0.1:48117");
  EXPECT_EQ(parse.request.single("ORIGIN"), "https://a.example");
  EXPECT_EQ(parse.request.single("Cookie"), std::nullopt);
  EXPECT_TRUE(parse.request.keepAlive());
  EXPECT_FALSE(parse.request.hasBody());
}

TEST(HttpRequestHead, WaitsForTheBlankLine) {
  // Each text is a prefix of a valid head; the last lacks only the final LF of its blank line.
  for (const char* text : {"", "GET / HTTP/1.1", "GET / HTTP/1.1\r\nHost: a\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r"}) {
    EXPECT_EQ(parseRequestHead(text).outcome, Outcome::incomplete) << text;
  }
}

// They would otherwise wait for a blank line that never comes.
TEST(HttpRequestHead, RefusesABareLineEndAtOnce) {
  // None of these needs more input to be judged: an LF without a CR before it, or a CR followed by
  // another byte, is wrong whatever comes next.
  for (const char* text : {"GET / HTTP/1.1\n", "GET / HTTP/1.1\nHost: a", "GET / HTTP/1.1\r\nHost: a\n",
                           "GET / HTTP/1.1\rHost", "\n", "GET / HTTP/1.1\r\n\n"}) {
    HeadParse parse = parseRequestHead(text);
    EXPECT_EQ(parse.outcome, Outcome::malformed) << text;
    EXPECT_EQ(parse.problem, "A line does not end in CR LF.") << text;
  }
  // A CR that may yet be followed by its LF is waited for.
  EXPECT_EQ(parseRequestHead("GET / HTTP/1.1\r").outcome, Outcome::incomplete);
}

TEST(HttpRequestHead, RefusesWhatTwoReadersCouldReadDifferently) {
  const std::string big(kMaximumHeadBytes, 'a');
  std::string manyFields = "GET / HTTP/1.1\r\n";
  for (size_t i = 0; i <= kMaximumHeaderFields; ++i) manyFields += "X-" + std::to_string(i) + ": 1\r\n";
  manyFields += "\r\n";
  std::string emptyLines;
  while (emptyLines.size() < kMaximumHeadBytes) emptyLines += "\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"bare LF inside", "GET / HTTP/1.1\nHost: a\r\n\r\n"},
      {"bare CR inside", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n"},
      {"folded field", "GET / HTTP/1.1\r\nHost: a\r\n  b\r\n\r\n"},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n"},
      {"field without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n"},
      {"control character", std::string("GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n")},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29)},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n"},
      {"lower-case version", "GET / http/1.1\r\n\r\n"},
      {"absolute target of another scheme", "GET https://127.0.0.1:48117/v1/status HTTP/1.1\r\n\r\n"},
      {"absolute target with user information", "GET http://a@127.0.0.1:48117/ HTTP/1.1\r\n\r\n"},
      {"absolute target without host", "GET http:///v1/status HTTP/1.1\r\n\r\n"},
      {"space in an absolute target", "GET http://127.0.0.1:48117/a b HTTP/1.1\r\n\r\n"},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n"},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n"},
      {"space in the target", "GET /a b HTTP/1.1\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"empty lines past the limit", emptyLines},
      {"empty lines and a head past the limit", "\r\n\r\nGET / HTTP/1.1\r\nX: " + big.substr(23) + "\r\n\r\n"},
      {"Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"Content-Length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
      {"Content-Length list", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n"},
      {"Content-Length too long", "POST / HTTP/1.1\r\nContent-Length: 1234567890123456789\r\n\r\n"},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"too many fields", manyFields},
      {"too large without end", big},
      {"too large with end", "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n"},
  };
  for (const auto& [name, text] : cases) {
    HeadParse parse = parseRequestHead(text);
    EXPECT_EQ(parse.outcome, Outcome::malformed) << name;
    EXPECT_FALSE(parse.problem.empty()) << name;
  }
}

// A client may send an empty line after a body; it is not a request.
TEST(HttpRequestHead, IgnoresEmptyLinesBeforeTheRequestLine) {
  for (const char* text : {"\r\n", "\r\n\r\n", "\r\n\r", "\r\nGET / HTTP/1.1\r\n"}) {
    EXPECT_EQ(parseRequestHead(text).outcome, Outcome::incomplete) << text;
  }
  const std::string text = "\r\n\r\nGET /v1/status HTTP/1.1\r\nHost: a\r\n\r\nNEXT";
  HeadParse parse = parseRequestHead(text);
  ASSERT_EQ(parse.outcome, Outcome::complete) << parse.problem;
  EXPECT_EQ(parse.headBytes, text.size() - 4);
  EXPECT_EQ(parse.request.path, "/v1/status");
  EXPECT_EQ(parseRequestHead("\r\n\nGET / HTTP/1.1\r\n\r\n").outcome, Outcome::malformed);
}

TEST(HttpRequestHead, TakesAnAbsoluteTargetApart) {
  const struct {
    const char* target;
    const char* authority;
    const char* originForm;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1:48117/v1/status", "127.0.0.1:48117", "/v1/status", "/v1/status"},
      {"HTTP://localhost:48117/v1/status?x=1", "localhost:48117", "/v1/status?x=1", "/v1/status"},
      {"http://127.0.0.1:48117", "127.0.0.1:48117", "/", "/"},
      {"http://127.0.0.1:48117?x", "127.0.0.1:48117", "/?x", "/"},
      {"/v1/status", "", "/v1/status", "/v1/status"},
  };
  for (const auto& c : cases) {
    HeadParse parse = parseRequestHead(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(parse.outcome, Outcome::complete) << c.target << ": " << parse.problem;
    EXPECT_EQ(parse.request.authority, c.authority) << c.target;
    EXPECT_EQ(parse.request.target, c.originForm) << c.target;
    EXPECT_EQ(parse.request.path, c.path) << c.target;
  }
}

// So that the answer to a malformed HEAD can leave its body out.
TEST(HttpRequestHead, AMalformedHeadStillTellsItsMethod) {
  EXPECT_EQ(parseRequestHead("HEAD /v1/status HTTP/1.1\r\nBad\r\n\r\n").request.method, "HEAD");
  EXPECT_EQ(parseRequestHead("\r\nHEAD / HTTP/9\r\n\r\n").request.method, "HEAD");
  EXPECT_EQ(parseRequestHead("HE\x01D / HTTP/1.1\r\n\r\n").request.method, "");
}

TEST(HttpRequestHead, ExpectsContinueOnlyFromHttp11) {
  const struct {
    const char* text;
    bool expects;
  } cases[] = {
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nexpect: 100-Continue\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nExpect: something-else\r\n\r\n", false},
      {"POST / HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRequestHead(c.text).request.expectsContinue(), c.expects) << c.text;
}

TEST(HttpRequestHead, TellsABodyAndTheConnectionsFuture) {
  struct Case {
    const char* fields;
    const char* version;
    bool body;
    bool keepAlive;
  };
  // Lengths are compared as numbers, so "00" and "0" agree and mean no body. "Close" counts inside
  // a list and in any case, and keep-alive does not hold an HTTP/1.0 connection open.
  const Case cases[] = {
      {"", "HTTP/1.1", false, true},
      {"Content-Length: 0\r\n", "HTTP/1.1", false, true},
      {"Content-Length: 00\r\nContent-Length: 0\r\n", "HTTP/1.1", false, true},
      {"Content-Length: 5\r\n", "HTTP/1.1", true, true},
      {"Transfer-Encoding: chunked\r\n", "HTTP/1.1", true, true},
      {"Transfer-Encoding: identity\r\n", "HTTP/1.1", true, true},
      {"Connection: keep-alive, Close\r\n", "HTTP/1.1", false, false},
      {"Connection: upgrade\r\n", "HTTP/1.1", false, true},
      {"", "HTTP/1.0", false, false},
      {"Connection: keep-alive\r\n", "HTTP/1.0", false, false},
  };
  for (const Case& c : cases) {
    // Each `fields` entry brings its own CR LF, so the last one added here is the blank line even
    // when there are no fields.
    std::string text = std::string("POST /x ") + c.version + "\r\n" + c.fields + "\r\n";
    HeadParse parse = parseRequestHead(text);
    ASSERT_EQ(parse.outcome, Outcome::complete) << text;
    EXPECT_EQ(parse.request.hasBody(), c.body) << text;
    EXPECT_EQ(parse.request.keepAlive(), c.keepAlive) << text;
  }
}

TEST(HttpRequestHead, SingleRefusesRepeatedFields) {
  // The two values are equal, yet single() still gives nothing: it goes by the number of fields,
  // not by whether they agree.
  HeadParse parse = parseRequestHead("GET / HTTP/1.1\r\nOrigin: a\r\norigin: a\r\n\r\n");
  ASSERT_EQ(parse.outcome, Outcome::complete);
  EXPECT_EQ(parse.request.count("Origin"), 2u);
  EXPECT_EQ(parse.request.single("Origin"), std::nullopt);
}

TEST(TokenList, SplitsAndTrims) {
  EXPECT_EQ(tokenList(" a ,b,, c\t"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(tokenList(" , ").empty());
}

}  // namespace
}  // namespace orvalise::bridge
