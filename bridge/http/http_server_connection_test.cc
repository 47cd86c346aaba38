// The server's one hook for what a handler makes of a connection: asked once
// when the connection opens, with the accepted socket, and the answer handed
// back with every request of that connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "bridge/http/http_server.h"
#include "tests/support/loopback_http.h"

namespace orvalise::bridge {
namespace {

using namespace std::chrono_literals;

// Notes each connection's peer port; the third connection's opening fails.
class NotingHandler : public RequestHandler {
 public:
  std::any opened(int socket) override {
    if (++opened_ == 3) throw std::runtime_error("no note for this one");
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    EXPECT_EQ(::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    return static_cast<int>(ntohs(peer.sin_port));
  }
  Decision decide(const HttpRequest& request) override {
    const int* port = std::any_cast<int>(&request.connection);
    return Decision::now({200, {}, port ? std::to_string(*port) : "none", false});
  }
  HttpResponse malformed(const std::any& connection, std::string_view) override {
    const int* port = std::any_cast<int>(&connection);
    return {400, {}, port ? std::to_string(*port) : "none", true};
  }
  HttpResponse busy() override { return {503, {}, "busy", true}; }

  int timesOpened() const { return opened_; }

 private:
  std::atomic<int> opened_{0};
};

int localPortOf(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  return ntohs(local.sin_port);
}

// Sends the requests on the connection and reads until it closes.
std::string exchange(int fd, const std::string& requests) {
  EXPECT_EQ(::send(fd, requests.data(), requests.size(), testing::kSendFlags), static_cast<ssize_t>(requests.size()));
  std::string received;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 10'000) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

TEST(HttpServerConnection, TheHandlersNoteOfAConnectionComesWithEachOfItsRequests) {
  NotingHandler handler;
  platform::UniqueFd listener = platform::listenOnLoopback(0, 8);
  const int port = platform::localPort(listener.get());
  HttpServer server(std::move(listener), handler);
  std::thread serving([&] { server.serve(); });
  // Stopped and joined however the test ends.
  struct Stop {
    HttpServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{server, serving};

  const std::string twoRequests =
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // The second time, a head that cannot be read: its answer is the
  // handler's too, with the note of its connection.
  const std::string thenMalformed = "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\nHost: h\r\n\r\n";
  for (int round = 0; round < 2; ++round) {
    platform::UniqueFd client = testing::connectLoopback(port);
    ASSERT_TRUE(client);
    const std::string received = exchange(client.get(), round == 0 ? twoRequests : thenMalformed);
    const std::string note = "\r\n\r\n" + std::to_string(localPortOf(client.get()));
    size_t first = received.find(note);
    ASSERT_NE(first, std::string::npos) << received;
    EXPECT_NE(received.find(note, first + 1), std::string::npos) << "the second request lost the note: " << received;
  }
  EXPECT_EQ(handler.timesOpened(), 2) << "asked again for a request, not once per connection";

  // A failure of the hook costs that connection only.
  platform::UniqueFd refused = testing::connectLoopback(port);
  ASSERT_TRUE(refused);
  EXPECT_EQ(exchange(refused.get(), twoRequests), "");
  platform::UniqueFd next = testing::connectLoopback(port);
  ASSERT_TRUE(next);
  EXPECT_NE(exchange(next.get(), twoRequests).find("200"), std::string::npos);
}

}  // namespace
}  // namespace orvalise::bridge
