#pragma once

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

// How the body of an answer is delimited.
struct BodyFraming {
  enum class Kind { length, chunked, untilClose };
  Kind kind = Kind::length;
  uint64_t length = 0;  // for Kind::length
};

// The status line and header fields with the framing fields, ended by the
// blank line. "Connection: close" is added when `close` is set.
std::string responseHead(int status, const HeaderFields& headers, const BodyFraming& framing, bool close);

// The whole answer as sent; `headRequest` leaves the body out and keeps its
// length.
std::string serializeResponse(const HttpResponse& response, bool headRequest);

// One chunk of a chunked body: its size in hexadecimal, CR LF, the bytes,
// CR LF. The chunk that ends a body is lastChunk.
std::string chunkHeader(size_t size);
inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string_view reasonPhrase(int status);

}  // namespace orvalise::bridge
