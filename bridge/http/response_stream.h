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
  // `growingBodies`: the client reads chunked bodies (HTTP/1.1).
  ResponseStream(AnswerBuffer& buffer, bool headOnly, bool growingBodies = false)
      : buffer_(buffer), headOnly_(headOnly), growingBodies_(growingBodies) {}
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  void send(const HttpResponse& response);
  // The whole of a file, `size` bytes, as the body of an answer.
  void sendFile(int status, const HeaderFields& headers, std::shared_ptr<const platform::ReadOnlyFile> file,
                uint64_t size);

  // Before send or sendFile: the answer is cut off, the connection closed,
  // at the first step of sending after `allowed` says no.
  void sendOnlyWhile(std::function<bool()> allowed) { buffer_.sendOnlyWhile(std::move(allowed)); }

  // A file still being written, sent as it grows: the head at once, then
  // each part as its writer says it is there, then the end. The client can
  // tell an answer that ends before endGrowingFile from a whole one. Only
  // when canSendGrowing(); sendOnlyWhile, if at all, before the start.
  bool canSendGrowing() const { return growingBodies_; }
  void startGrowingFile(int status, const HeaderFields& headers, std::shared_ptr<const platform::ReadOnlyFile> file);
  // The file now holds `length` bytes, all of which may go.
  void growTo(uint64_t length);
  void endGrowingFile();
  // startGrowingFile was called: nothing else can be answered any more.
  bool growing() const { return growing_ != nullptr; }

  // An answer has been handed over.
  bool answered() const { return answered_; }
  // The connection cannot carry another request after this answer.
  bool mustClose() const { return mustClose_; }

 private:
  AnswerBuffer& buffer_;
  bool headOnly_;
  bool growingBodies_;
  std::shared_ptr<const platform::ReadOnlyFile> growing_;
  uint64_t handedOver_ = 0;
  bool answered_ = false;
  bool mustClose_ = false;
};

}  // namespace orvalise::bridge
