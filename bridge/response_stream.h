#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/answer_buffer.h"
#include "bridge/http_response.h"
#include "platform/byte_sink.h"
#include "platform/read_only_file.h"

namespace orvalise::bridge {

// Answers one request from a worker thread: whole, as a file, or with a body
// that is produced while it is sent. Everything goes through the
// connection's AnswerBuffer, which the serving thread sends; only a body
// produced here waits for the client, and throws ConnectionLost when the
// client leaves it waiting too long. As a byte sink it takes a document while
// it is being made, so that a large one never has to be held whole. The
// answer to a HEAD request leaves every body out.
class ResponseStream : public platform::ByteSink {
 public:
  ResponseStream(AnswerBuffer& buffer, int minorVersion, bool headOnly);
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  // A finished answer, handed over at once.
  void send(const HttpResponse& response);
  // The whole of a file as the body of an answer, sent by the serving thread
  // straight from the file.
  void sendFile(int status, HeaderFields headers, std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t size);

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
  // Bytes of the answer have been handed over: an error can no longer be
  // reported.
  bool headSent() const { return headSent_; }
  // The connection cannot carry another request after this answer.
  bool mustClose() const { return mustClose_; }

 private:
  void put(std::string bytes);
  void sendHeadIfHeld();
  void flushChunk();

  AnswerBuffer& buffer_;
  int minorVersion_;
  bool headOnly_;
  bool begun_ = false;
  bool headSent_ = false;
  bool mustClose_ = false;
  BodyFraming framing_;
  std::string heldHead_;
  std::string pending_;  // body bytes not yet handed over
  uint64_t bodyBytes_ = 0;
};

}  // namespace orvalise::bridge
