#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/http/answer_buffer.h"
#include "bridge/http/http_response.h"
#include "platform/files/read_only_file.h"

namespace orvalise::bridge {

// Answers one request from a worker thread, once: whole, or as a head and a
// file that the serving thread sends straight from the file. Everything goes
// through the connection's AnswerBuffer, so the worker hands over a finished
// answer and never waits for the client. The answer to a HEAD request leaves
// every body out.
class ResponseStream {
 public:
  ResponseStream(AnswerBuffer& buffer, bool headOnly) : buffer_(buffer), headOnly_(headOnly) {}
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  void send(const HttpResponse& response);
  // The whole of a file, `size` bytes, as the body of an answer.
  void sendFile(int status, const HeaderFields& headers, std::shared_ptr<const platform::ReadOnlyFile> file,
                uint64_t size);

  // Before send or sendFile: the answer is cut off, the connection closed,
  // at the first step of sending after `allowed` says no.
  void sendOnlyWhile(std::function<bool()> allowed) { buffer_.sendOnlyWhile(std::move(allowed)); }

  // An answer has been handed over.
  bool answered() const { return answered_; }
  // The connection cannot carry another request after this answer.
  bool mustClose() const { return mustClose_; }

 private:
  AnswerBuffer& buffer_;
  bool headOnly_;
  bool answered_ = false;
  bool mustClose_ = false;
};

}  // namespace orvalise::bridge
