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

// Serves the first connection and refuses every later one as it opens.
class RefusingHandler : public RequestHandler {
 public:
  std::any opened(int) override { return ++opened_ > 1; }
  std::optional<HttpResponse> refusal(const std::any& connection) override {
    if (!std::any_cast<bool>(connection)) return std::nullopt;
    return HttpResponse{403, {}, "refused", true};
  }
  Decision decide(const HttpRequest& request) override {
    if (std::any_cast<bool>(request.connection)) ++decided_for_refused_;
    return Decision::now({200, {}, "served", false});
  }
  HttpResponse malformed(const std::any&, std::string_view) override { return {400, {}, "", true}; }
  HttpResponse busy() override { return {503, {}, "busy", true}; }

  std::atomic<int> decided_for_refused_{0};

 private:
  std::atomic<int> opened_{0};
};

// A refused connection is answered before it sends anything, never costs
// the served one its place, and none of its requests is looked at.
TEST(HttpServerConnection, AConnectionRefusedAsItOpensIsAnsweredAtOnceAndEnds) {
  RefusingHandler handler;
  platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
  const int port = platform::localPort(listener.get());
  ServerLimits limits;
  limits.maximumConnections = 8;
  HttpServer server(std::move(listener), handler, limits);
  std::thread serving([&] { server.serve(); });
  struct Stop {
    HttpServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{server, serving};

  platform::UniqueFd served = testing::connectLoopback(port);
  ASSERT_TRUE(served);
  const std::string request = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(::send(served.get(), request.data(), request.size(), testing::kSendFlags),
            static_cast<ssize_t>(request.size()));
  std::vector<platform::UniqueFd> refused;
  // Four times the cap, each idle: they would push the served one out if
  // they waited for their heads.
  for (int i = 0; i < 32; ++i) {
    refused.push_back(testing::connectLoopback(port));
    ASSERT_TRUE(refused.back());
    std::string received;
    for (;;) {
      pollfd entry{refused.back().get(), POLLIN, 0};
      ASSERT_EQ(::poll(&entry, 1, 10'000), 1) << "connection " << i << " was not answered";
      char buffer[512];
      const ssize_t got = ::recv(refused.back().get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(received.rfind("HTTP/1.1 403 ", 0), 0u) << received;
    EXPECT_NE(received.find("\r\n\r\nrefused"), std::string::npos) << received;
  }
  // Sent to a refused connection after its answer: never decided upon.
  ::send(refused.front().get(), request.data(), request.size(), testing::kSendFlags);
  const std::string received = exchange(served.get(), "GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  ASSERT_NE(received.find("served"), std::string::npos) << received;
  EXPECT_NE(received.find("served", received.find("served") + 1), std::string::npos) << received;
  EXPECT_EQ(handler.decided_for_refused_.load(), 0);
}

}  // namespace
}  // namespace orvalise::bridge
