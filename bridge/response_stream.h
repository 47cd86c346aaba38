#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/http_response.h"
#include "platform/byte_sink.h"
#include "platform/failure.h"

namespace orvalise::bridge {

// The connection failed while an answer was going out: the client went away,
// stopped reading, or the server is stopping. Nothing more can be said on it.
class ConnectionLost : public Failure {
 public:
  ConnectionLost() : Failure("The connection was lost while answering.") {}
};

// Answers one request from a worker thread, either whole or with a body that
// is produced while it is sent. Every send waits while the client's window is
// full, and throws ConnectionLost once the client has taken nothing for the
// stall time. As a byte sink it takes a document while it is being made, so
// that a large one never has to be held whole.
class ResponseStream : public platform::ByteSink {
 public:
  ResponseStream(int fd, int minorVersion, std::chrono::milliseconds stall);
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  void send(const HttpResponse& response);

  // Starts an answer whose body follows through write(). With a `length` the
  // body is exactly that long; without one it is chunked (HTTP/1.1) or ends
  // with the connection (HTTP/1.0). The head waits for the first bytes, so
  // that a failure before any of them can still be answered in full.
  void begin(int status, HeaderFields headers, std::optional<uint64_t> length);
  void write(std::string_view bytes) override;
  // Ends the body. A body of a stated length that came out shorter or longer
  // throws ConnectionLost after the connection is marked for closing.
  void end();

  // An answer has begun (its head may still be held back).
  bool begun() const { return begun_; }
  // Bytes of the answer have gone out: an error can no longer be reported.
  bool headSent() const { return headSent_; }
  // The connection cannot carry another request after this answer.
  bool mustClose() const { return mustClose_; }

 private:
  void sendBytes(std::string_view bytes);
  void sendHeadIfHeld();
  void flushChunk();

  int fd_;
  int minorVersion_;
  std::chrono::milliseconds stall_;
  bool begun_ = false;
  bool headSent_ = false;
  bool mustClose_ = false;
  BodyFraming framing_;
  std::string heldHead_;
  std::string pending_;  // body bytes of the next chunk
  uint64_t bodyBytes_ = 0;
};

}  // namespace orvalise::bridge
