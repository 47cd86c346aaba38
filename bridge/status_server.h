#pragma once

#include <memory>
#include <string>

#include "platform/failure.h"

namespace httplib {
class Server;
}

namespace orvalise::bridge {

// The loopback status endpoint the menu-bar helper and the web app poll.
class StatusServer {
 public:
  // Answers GET "/v1/status" for requests that come from `allowedOrigin` and
  // name this loopback port as their host.
  StatusServer(std::string allowedOrigin, int port);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds 127.0.0.1:port; raises a PlatformError when that fails.
  void bind();
  // Serves until stop(); call after bind(). False when serving failed.
  bool serve();
  // Safe from another thread.
  void stop();

 private:
  std::string allowedOrigin_;
  int port_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace orvalise::bridge
