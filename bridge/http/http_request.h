#pragma once

#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalise::bridge {

// One HTTP/1.x request head, as far as this server reads requests: the
// request line and the header fields, and a small body sent with a
// Content-Length (see kMaximumBodyBytes). Larger bodies and chunked ones are
// only recognised, never read.
struct HttpRequest {
  std::string method;
  std::string target;  // as sent, starting with "/"; an absolute-form target as its origin form
  // The host and port of an absolute-form target ("http://host:port/path"),
  // which stand for the Host field; empty for a target sent as a path.
  std::string authority;
  std::string path;    // the target up to a "?"
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values without surrounding blanks
  std::optional<std::string> body;  // the whole body, when it was small enough to be read
  // What the server's handler made of the connection when it opened
  // (RequestHandler::opened), the same for every request on it.
  std::any connection;

  // How many fields carry the name (compared without letter case).
  size_t count(std::string_view name) const;
  // The value of the only field with the name; nothing when there is none or
  // more than one.
  std::optional<std::string> single(std::string_view name) const;

  // The connection stays open for another request: HTTP/1.1 without
  // "Connection: close". HTTP/1.0 connections are always closed.
  bool keepAlive() const;
  // An HTTP/1.1 request that waits for "100 Continue" before it sends its
  // body ("Expect: 100-continue", the only field of the name).
  bool expectsContinue() const;
  // A body follows the head: a Content-Length above 0 or any
  // Transfer-Encoding.
  bool hasBody() const;
  // The length of a body small enough to read whole: a Content-Length from 1
  // to kMaximumBodyBytes and no Transfer-Encoding.
  std::optional<size_t> readableBodyLength() const;
};

// The largest body the server reads; the one route that takes a body needs
// far less.
inline constexpr size_t kMaximumBodyBytes = 1024;

// Limits of a head: larger or longer ones are malformed.
inline constexpr size_t kMaximumHeadBytes = 16 * 1024;
inline constexpr size_t kMaximumHeaderFields = 64;

struct HeadParse {
  enum class Outcome { incomplete, complete, malformed };
  Outcome outcome = Outcome::incomplete;
  HttpRequest request;   // when complete; when malformed, only its method if that could be read
  size_t headBytes = 0;  // when complete: the bytes the head took, its blank line included
  std::string problem;   // when malformed
};

// Reads a head from the start of `received`, after any empty lines (which
// count towards the size limit). An absolute-form target with the http
// scheme is taken apart into its authority and origin form. Strict on purpose: lines end in
// CR LF, no folded or blank-prefixed fields, no blank before a field's colon,
// no control characters, a well-formed Content-Length that agrees with any
// repeat of it. Anything else is malformed, so that no two readers of the same
// bytes can disagree about where a request ends.
HeadParse parseRequestHead(std::string_view received);

// Case-insensitive comparison of ASCII header names and tokens.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The comma-separated tokens of a field value, without blanks and empty
// members.
std::vector<std::string_view> tokenList(std::string_view value);

}  // namespace orvalise::bridge
