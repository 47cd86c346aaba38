#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalise::bridge {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A whole answer, body included.
struct HttpResponse {
  int status = 200;
  HeaderFields headers;
  std::string body;
  bool closeAfter = false;  // end the connection once it is sent
};

// The status line, the Date, the header fields and the body's
// Content-Length, ended by the blank line. "Connection: close" is added when `close` is set.
std::string responseHead(int status, const HeaderFields& headers, uint64_t bodyLength, bool close);

// The head of an answer whose body is sent as it is made, in chunks: its end
// is the last, empty chunk, so an answer cut short is never taken for whole.
std::string chunkedResponseHead(int status, const HeaderFields& headers);

// The whole answer as sent; `headRequest` leaves the body out and keeps its
// length.
std::string serializeResponse(const HttpResponse& response, bool headRequest);

std::string_view reasonPhrase(int status);

// An HTTP date (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT". Empty when
// the system cannot tell the calendar date.
std::string httpDate(std::chrono::system_clock::time_point when);

// The interim answer to a request that waits for "Expect: 100-continue".
inline constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace orvalise::bridge
