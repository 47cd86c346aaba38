#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string_view>

#include "bridge/http/http_request.h"
#include "bridge/http/http_response.h"
#include "bridge/http/response_stream.h"

namespace orvalise::bridge {

// What to do with one request: answer it at once, or hand it to a worker that
// answers through a ResponseStream.
struct Decision {
  static Decision now(HttpResponse response) { return {std::move(response), nullptr}; }
  static Decision later(std::function<void(ResponseStream&)> work) { return {std::nullopt, std::move(work)}; }

  std::optional<HttpResponse> answer;
  std::function<void(ResponseStream&)> work;
};

// The note of a connection the server did not open because too many
// openings were waiting already.
struct OpeningBusy {};

// The application behind the server.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Runs on the server's own thread when a connection has been accepted,
  // before anything of it is read, with its socket; what it returns comes
  // with every request of that connection as HttpRequest::connection. Must
  // not block either. A failure that escapes costs the connection.
  virtual std::any opened(int /*socket*/) { return {}; }
  // Whether opened() may take long: the server then runs it on a thread of
  // its own and parks the connection, unread, until it returns. A connection
  // that finds too many parked already is not opened: its note is
  // OpeningBusy, and its requests are to be answered busy.
  virtual bool opensSlowly() const { return false; }
  // Runs on the server's own thread for every complete head, so it must never
  // block: anything slow goes into Decision::work.
  virtual Decision decide(const HttpRequest& request) = 0;
  // The answer to a head that could not be read, with what opened() returned
  // for its connection.
  virtual HttpResponse malformed(const std::any& connection, std::string_view problem) = 0;
  // The answer to a request for a worker when too many wait already.
  virtual HttpResponse busy() = 0;
};

}  // namespace orvalise::bridge
