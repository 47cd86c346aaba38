#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/http/connection.h"
#include "bridge/http/opening_lane.h"
#include "bridge/http/release_lane.h"
#include "bridge/http/request_handler.h"
#include "bridge/http/server_limits.h"
#include "bridge/http/worker_pool.h"
#include "platform/net/loopback_socket.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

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
  void acceptNew();
  void admit(platform::UniqueFd fd, std::any note);
  void admitOpened();
  void makeRoom();
  void dropClosed();
  int nextTimeout() const;

  platform::UniqueFd listener_;
  RequestHandler& handler_;
  ServerLimits limits_;
  platform::Wakeup wakeup_;
  ReleaseLane releases_;  // outlives the connections, which hand it their files
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<Connection>> connections_;  // owned by the serving thread
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  std::optional<WorkerPool> pool_;
  std::optional<OpeningLane> lane_;  // while serving, for a handler that opens slowly
};

}  // namespace orvalise::bridge
