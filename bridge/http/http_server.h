#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/http/http_request.h"
#include "bridge/http/http_response.h"
#include "bridge/http/response_stream.h"
#include "bridge/http/worker_pool.h"
#include "platform/net/loopback_socket.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// What to do with one request: answer it at once, or hand it to a worker that
// answers through a ResponseStream.
struct Decision {
  static Decision now(HttpResponse response) { return {std::move(response), nullptr}; }
  static Decision later(std::function<void(ResponseStream&)> work) { return {std::nullopt, std::move(work)}; }

  std::optional<HttpResponse> answer;
  std::function<void(ResponseStream&)> work;
};

// The application behind the server.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Runs on the server's own thread when a connection has been accepted,
  // before anything of it is read, with its socket; what it returns comes
  // with every request of that connection as HttpRequest::connection. Must
  // not block either. A failure that escapes costs the connection.
  virtual std::any opened(int /*socket*/) { return {}; }
  // Runs on the server's own thread for every complete head, so it must never
  // block: anything slow goes into Decision::work.
  virtual Decision decide(const HttpRequest& request) = 0;
  // The answer to a head that could not be read, with what opened() returned
  // for its connection.
  virtual HttpResponse malformed(const std::any& connection, std::string_view problem) = 0;
  // The answer to a request for a worker when too many wait already.
  virtual HttpResponse busy() = 0;
};

struct ServerLimits {
  // Open connections at most; at the limit one that only waits makes room for
  // the new one: a lingering one, else the one that has waited longest for
  // its request head, else the one that has waited longest for a worker.
  size_t maximumConnections = 256;
  // From the moment a connection starts waiting for a request to the end of
  // its head. Fixed when the wait starts, never extended by arriving bytes.
  std::chrono::milliseconds headDeadline{10'000};
  // For an answer the server's own thread makes (no worker), from start to
  // end.
  std::chrono::milliseconds writeDeadline{10'000};
  // For an answer a worker gives (a document, a file): the longest the
  // client may take nothing. Renewed by every byte it takes, also while the
  // socket cannot take more: a client that reads slowly empties what the
  // kernels hold (curl --limit-rate 300k leaves the socket full for more
  // than half a minute) and gets the whole answer.
  std::chrono::milliseconds sendStall{30'000};
  // After an answer that ends the connection while a request body may still
  // be arriving, so that the client reads the answer before the close.
  std::chrono::milliseconds linger{2'000};
  size_t workers = 4;
  // Requests waiting for a worker at most; more are answered busy at once.
  size_t maximumWaiting = 32;
  // How long stopping waits for workers still busy.
  std::chrono::milliseconds stopGrace{1'000};
};

// HTTP/1.1 over one listening socket. One thread owns every connection: it
// reads every request head, and writes every answer without ever blocking,
// so slow or idle clients cost a connection each and never a thread. Slow
// work runs on a fixed pool of workers that hand their finished answers to
// this thread.
class HttpServer {
 public:
  HttpServer(platform::UniqueFd listener, RequestHandler& handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  enum class Ended { cleanly, workersStillBusy };
  // Serves until stop(). On workersStillBusy, workers are still running and
  // use this server: the caller must end the process without destroying it.
  Ended serve();
  // From any thread, before or during serve().
  void stop();

 private:
  struct Connection;
  using ConnectionPointer = std::unique_ptr<Connection>;

  void acceptNew();
  void makeRoom();
  void readFrom(Connection& connection);
  void advance(Connection& connection);
  void answer(Connection& connection, std::string bytes, bool close, bool linger);
  void send(Connection& connection);
  void trySend(Connection& connection);
  void pull(Connection& connection);
  bool stillTaking(Connection& connection, std::chrono::steady_clock::time_point now);
  void finishAnswer(Connection& connection);
  void finishWorkerAnswer(Connection& connection);
  void close(Connection& connection);
  void handOff(Connection& connection, const HttpRequest& request, std::function<void(ResponseStream&)> work,
               bool close, bool linger);
  void waitForHead(Connection& connection);
  int nextTimeout() const;

  platform::UniqueFd listener_;
  RequestHandler& handler_;
  ServerLimits limits_;
  platform::Wakeup wakeup_;
  std::atomic<bool> stopping_{false};
  std::vector<ConnectionPointer> connections_;  // owned by the serving thread
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  std::optional<WorkerPool> pool_;
};

}  // namespace orvalise::bridge
