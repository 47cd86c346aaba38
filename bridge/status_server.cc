#include "bridge/status_server.h"

#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

namespace orvalise::bridge {
namespace {

constexpr const char* statusPath = "/v1/status";
constexpr const char* statusDocument = R"({"format":"orvalise.bridge-status","ready":true,"version":1})";
constexpr const char* loopbackAddress = "127.0.0.1";
// A worker serves one connection for as long as it is kept alive, so there
// are enough for a browser's connections and the helper's never to queue.
constexpr size_t workerThreads = 64;

// Only names that resolve to this machine are accepted, so a page whose host
// name was rebound to 127.0.0.1 cannot read the endpoint.
bool isLoopbackHost(const std::string& host, int port) {
  std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string name = host.substr(0, host.size() - suffix.size());
  return name == loopbackAddress || strcasecmp(name.c_str(), "localhost") == 0;
}

void refuse(httplib::Response& response, int status) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
}

}  // namespace

StatusServer::StatusServer(std::string allowedOrigin, int port)
    : allowedOrigin_(std::move(allowedOrigin)), port_(port), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
  // The library's default adds SO_REUSEPORT, which would let a second process
  // bind the same port and take requests meant for this one.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Head and body go out in separate writes; without this, Nagle's algorithm
  // holds the body back until the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(1024);
  server_->set_keep_alive_max_count(100);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  // Every request is answered here, before the library's own routing, so that
  // the host check comes first and other paths and methods get 404 and 405.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value_count("Host") != 1 || !isLoopbackHost(request.get_header_value("Host"), port_)) {
      refuse(response, 403);
    } else if (request.path != statusPath) {
      refuse(response, 404);
    } else if (request.method != "GET") {
      refuse(response, 405);
      response.set_header("Allow", "GET");
    } else if (request.get_header_value_count("Origin") != 1 || request.get_header_value("Origin") != allowedOrigin_) {
      refuse(response, 403);
      response.set_header("Vary", "Origin");
    } else {
      response.status = 200;
      response.set_header("Access-Control-Allow-Origin", allowedOrigin_);
      response.set_header("Vary", "Origin");
      response.set_header("Cache-Control", "no-store");
      response.set_content(statusDocument, "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
}

StatusServer::~StatusServer() = default;

void StatusServer::bind() {
  errno = 0;
  if (!server_->bind_to_port(loopbackAddress, port_)) {
    int error = errno != 0 ? errno : EADDRNOTAVAIL;
    throw PlatformError("Could not listen on", std::string(loopbackAddress) + ":" + std::to_string(port_), error);
  }
}

bool StatusServer::serve() { return server_->listen_after_bind(); }

void StatusServer::stop() { server_->stop(); }

}  // namespace orvalise::bridge
