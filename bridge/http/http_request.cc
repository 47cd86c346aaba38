#include "bridge/http/http_request.h"

#include <algorithm>

namespace orvalise::bridge {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool isTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The test for empty is needed because all_of is true for an empty range.
bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Visible ASCII, blanks and the octets above 0x7F; no control characters.
bool isFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, octets above 0x7F are negative and would fail the comparison with 0x20
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

bool isVisible(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
}

bool isTarget(std::string_view text) { return !text.empty() && text[0] == '/' && isVisible(text); }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// An LF without its CR, or a CR followed by anything but LF.
bool hasBareLineEnd(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF at index 0 has nothing before it and counts as bare.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return true;
  }
  return false;
}

HeadParse malformed(std::string problem) {
  HeadParse result;
  result.outcome = HeadParse::Outcome::malformed;
  result.problem = std::move(problem);
  return result;
}

// Digits only, at most 18 of them, so that the value fits without overflow.
std::optional<unsigned long long> contentLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return value;
}

// An absolute-form target ("http://host:port/path?query"), as a client
// that takes the server for a proxy sends it: the authority, and the path
// and query as the origin-form target would be.
std::optional<std::pair<std::string_view, std::string_view>> absoluteForm(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() <= kScheme.size() || !equalsIgnoringCase(target.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(kScheme.size());
  const size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  // No user information: a name before "@" would hide the host from a
  // reader that skips it.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  return std::pair{authority, end == std::string_view::npos ? std::string_view() : rest.substr(end)};
}

std::optional<std::string> parseRequestLine(std::string_view line, HttpRequest& request) {
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return "The request line is not \"METHOD TARGET VERSION\".";
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!isToken(method)) return "The request method is not a token.";
  std::string originForm;
  if (auto absolute = absoluteForm(target); absolute && isVisible(target)) {
    request.authority = absolute->first;
    // "http://host" alone names the root; a query alone asks it.
    originForm = absolute->second.empty() || absolute->second[0] != '/' ? "/" + std::string(absolute->second)
                                                                        : std::string(absolute->second);
    target = originForm;
  }
  if (!isTarget(target)) return "The request target is not a path.";
  if (version == "HTTP/1.1") {
    request.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request.minorVersion = 0;
  } else {
    return "Only HTTP/1.0 and HTTP/1.1 are spoken here.";
  }
  request.method = method;
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  return std::nullopt;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past the end of a shorter
  // b. Only ASCII letters are folded, whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The views point into the caller's text, which must outlive them. Empty members are skipped:
// "close, ,x" gives "close" and "x".
std::vector<std::string_view> tokenList(std::string_view value) {
  std::vector<std::string_view> tokens;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view member = trimBlanks(value.substr(0, comma));
    if (!member.empty()) tokens.push_back(member);
    // Without this break, npos + 1 wraps to 0, nothing is removed and the loop never ends.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return tokens;
}

size_t HttpRequest::count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                           [&](const auto& field) { return equalsIgnoringCase(field.first, name); }));
}

std::optional<std::string> HttpRequest::single(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [fieldName, value] : headers) {
    if (!equalsIgnoringCase(fieldName, name)) continue;
    // A repeated field gives nullopt just as an absent one does, even when the values are equal;
    // count tells the two apart.
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool HttpRequest::keepAlive() const {
  // HTTP/1.0 connections are not kept, whatever their Connection field says.
  if (minorVersion == 0) return false;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Connection")) continue;
    for (std::string_view option : tokenList(value)) {
      if (equalsIgnoringCase(option, "close")) return false;
    }
  }
  return true;
}

bool HttpRequest::expectsContinue() const {
  if (minorVersion == 0) return false;
  std::optional<std::string> expect = single("Expect");
  return expect && equalsIgnoringCase(*expect, "100-continue");
}

bool HttpRequest::hasBody() const {
  if (count("Transfer-Encoding") > 0) return true;
  // The parser has proven every Content-Length well-formed and equal.
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringCase(name, "Content-Length") && contentLength(value).value_or(0) > 0) return true;
  }
  return false;
}

std::optional<size_t> HttpRequest::readableBodyLength() const {
  // Transfer-Encoding wins over any Content-Length. Nullopt also stands for no body, an empty one
  // and one over the limit; Connection uses hasBody to tell an unread body from none.
  if (count("Transfer-Encoding") > 0) return std::nullopt;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Content-Length")) continue;
    unsigned long long length = contentLength(value).value_or(0);
    if (length == 0 || length > kMaximumBodyBytes) return std::nullopt;
    return static_cast<size_t>(length);
  }
  return std::nullopt;
}

namespace {

HeadParse parseHead(std::string_view whole) {
  // Empty lines before the request line are ignored, as a client may send
  // one after a body; they count towards the head's limit.
  size_t skipped = 0;
  while (whole.substr(skipped, 2) == kLineEnd && skipped < kMaximumHeadBytes) skipped += 2;
  if (skipped >= kMaximumHeadBytes) return malformed("The request head is too large.");
  const std::string_view received = whole.substr(skipped);
  const size_t limit = kMaximumHeadBytes - skipped;
  size_t end = received.find("\r\n\r\n");
  // A bare LF or CR, or a head past the limit, will never complete well: it
  // is refused as soon as it is seen. Only the head's first bytes up to the
  // limit are looked at, and a CR at the very end may still be followed by
  // its LF, so that a head arriving in any pieces is refused the same way.
  const size_t seen = end == std::string_view::npos ? received.size() : end + 4;
  if (hasBareLineEnd(received.substr(0, std::min(seen, limit)))) {
    return malformed("A line does not end in CR LF.");
  }
  if (end == std::string_view::npos) {
    if (received.size() >= limit) return malformed("The request head is too large.");
    return {};
  }
  if (end + 4 > limit) return malformed("The request head is too large.");
  std::string_view head = received.substr(0, end + 2);  // every line with its CR LF

  HeadParse result;
  HttpRequest& request = result.request;
  size_t lineEnd = head.find(kLineEnd);
  std::string_view line = head.substr(0, lineEnd);
  if (line.find_first_of("\r\n") != std::string_view::npos) return malformed("A line does not end in CR LF.");
  if (std::optional<std::string> problem = parseRequestLine(line, request)) return malformed(*problem);

  std::optional<unsigned long long> length;
  for (size_t start = lineEnd + 2; start < head.size();) {
    lineEnd = head.find(kLineEnd, start);
    line = head.substr(start, lineEnd - start);
    start = lineEnd + 2;
    if (line.find_first_of("\r\n") != std::string_view::npos) return malformed("A line does not end in CR LF.");
    if (request.headers.size() == kMaximumHeaderFields) return malformed("The request has too many header fields.");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return malformed("A header field is not \"name: value\".");
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isFieldValue(value)) return malformed("A header field holds a control character.");
    std::string_view name = line.substr(0, colon);
    if (equalsIgnoringCase(name, "Content-Length")) {
      std::optional<unsigned long long> parsed = contentLength(value);
      if (!parsed || (length && *length != *parsed)) return malformed("The Content-Length is not one number.");
      length = parsed;
    }
    request.headers.emplace_back(name, value);
  }
  result.outcome = HeadParse::Outcome::complete;
  result.headBytes = skipped + end + 4;
  return result;
}

}  // namespace

HeadParse parseRequestHead(std::string_view received) {
  HeadParse result = parseHead(received);
  if (result.outcome == HeadParse::Outcome::malformed) {
    // So that a malformed HEAD is answered without a body.
    while (received.substr(0, 2) == kLineEnd) received.remove_prefix(2);
    std::string_view method = received.substr(0, received.find(' '));
    if (method.size() < received.size() && isToken(method)) result.request.method = method;
  }
  return result;
}

}  // namespace orvalise::bridge
