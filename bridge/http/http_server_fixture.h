#pragma once

// A real server on a loopback port with a handler whose answers the tests
// know, and the client side to talk to it byte by byte.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/http/http_server.h"
#include "tests/support/loopback_http.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge::server_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A body whose bytes tell their place: a cut or shifted answer never reads
// back as this.
inline std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
  return bytes;
}

constexpr size_t kLargeBytes = size_t{2} << 20;
constexpr size_t kShortBytes = 100 * 1024;
inline const std::string kWorkerBody = "from-worker:" + std::string(300 * 1024, 'w') + ":end";

// Answers "/quick" and "/big" at once and "/large-quick" (kLargeBytes) at
// once too; from a worker, "/worker" with kWorkerBody, "/large" with
// kLargeBytes and "/file" with a file of kLargeBytes, "/short-file" with a
// file of kShortBytes announced as 1,000 bytes longer; holds "/hold" on a
// worker until released.
class FakeHandler : public RequestHandler {
 public:
  FakeHandler() : large_(patterned(kLargeBytes)) {
    testing::writeFile(scratch_.at("large"), large_);
    file_ = std::make_shared<const platform::ReadOnlyFile>(platform::ReadOnlyFile::open(scratch_.at("large")));
    testing::writeFile(scratch_.at("short"), large_.substr(0, kShortBytes));
    short_ = std::make_shared<const platform::ReadOnlyFile>(platform::ReadOnlyFile::open(scratch_.at("short")));
  }

  Decision decide(const HttpRequest& request) override {
    if (request.path == "/quick") return Decision::now({200, {}, "ok:" + request.method, false});
    if (request.path == "/big") return Decision::now({200, {}, std::string(64 * 1024, 'b'), false});
    if (request.path == "/large-quick") return Decision::now({200, {}, large_, false});
    if (request.path == "/worker") {
      return Decision::later([](ResponseStream& stream) { stream.send({200, {}, kWorkerBody, false}); });
    }
    if (request.path == "/large") {
      return Decision::later([this](ResponseStream& stream) { stream.send({200, {}, large_, false}); });
    }
    if (request.path == "/file") {
      return Decision::later([this](ResponseStream& stream) { stream.sendFile(200, {}, file_, file_->size()); });
    }
    if (request.path == "/short-file") {
      return Decision::later([this](ResponseStream& stream) { stream.sendFile(200, {}, short_, kShortBytes + 1000); });
    }
    // Sent only while permitted(): the answer of a browser that may be
    // forgotten while it is sent.
    if (request.path == "/permitted-file" || request.path == "/permitted-large") {
      return Decision::later([this, file = request.path == "/permitted-file"](ResponseStream& stream) {
        stream.sendOnlyWhile([this] { return permitted_.load(); });
        if (file) {
          stream.sendFile(200, {}, file_, file_->size());
        } else {
          stream.send({200, {}, large_, false});
        }
      });
    }
    if (request.path == "/hold") {
      return Decision::later([this](ResponseStream& stream) {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        lock.unlock();
        stream.send({200, {}, "held", false});
      });
    }
    return Decision::now({404, {}, "", false});
  }
  HttpResponse malformed(const std::any&, std::string_view problem) override { return {400, {}, std::string(problem), true}; }
  HttpResponse busy() override { return {503, {{"Retry-After", "1"}}, "busy", true}; }

  void waitUntilHeld(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 5s, [&] { return held_ >= count; }));
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  const std::string& large() const { return large_; }
  // Gives "/short-file" the bytes it lacks.
  void completeShortFile() {
    std::ofstream(scratch_.at("short"), std::ios::binary | std::ios::app) << std::string(1000, 's');
  }
  void permit(bool permitted) { permitted_ = permitted; }

 private:
  testing::ScratchDir scratch_;
  std::string large_;
  std::shared_ptr<const platform::ReadOnlyFile> file_;
  std::shared_ptr<const platform::ReadOnlyFile> short_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  std::atomic<bool> permitted_{true};
};

class Served {
 public:
  // A `sendBuffer` is the send buffer of every connection, which each
  // takes over from the listener.
  explicit Served(ServerLimits limits, int sendBuffer = 0) {
    platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
    if (sendBuffer > 0) ::setsockopt(listener.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    port_ = platform::localPort(listener.get());
    server_ = std::make_unique<HttpServer>(std::move(listener), handler_, limits);
    thread_ = std::thread([this] { ended_ = server_->serve(); });
  }
  ~Served() {
    handler_.release();
    stop();
  }
  HttpServer::Ended stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
    return ended_;
  }
  int port() const { return port_; }
  FakeHandler& handler() { return handler_; }

 private:
  FakeHandler handler_;
  int port_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  HttpServer::Ended ended_ = HttpServer::Ended::cleanly;
};

inline platform::UniqueFd connectTo(int port) {
  platform::UniqueFd fd = testing::connectLoopback(port);
  EXPECT_TRUE(fd);
  return fd;
}

inline void sendText(int fd, std::string_view text) {
  EXPECT_EQ(::send(fd, text.data(), text.size(), testing::kSendFlags), static_cast<ssize_t>(text.size()));
}

// Reads until the server closes the connection or `timeout` passes.
struct Received {
  std::string text;
  bool closed = false;
};
inline Received readFor(int fd, std::chrono::milliseconds timeout) {
  Received received;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(&entry, 1, std::max(left, 0)) <= 0) break;
    char buffer[65536];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      received.closed = true;
      break;
    }
    received.text.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

// A fresh connection, one write, and what comes back within `timeout`.
inline Received exchange(int port, std::string_view text, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd = connectTo(port);
  sendText(fd.get(), text);
  return readFor(fd.get(), timeout);
}

inline size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n" + std::string(extra) + "\r\n";
}

// `count` connections, each with a request held on a worker or waiting for
// one.
inline std::vector<platform::UniqueFd> holding(const Served& served, int count) {
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(connectTo(served.port()));
    sendText(clients.back().get(), get("/hold", "Connection: close\r\n"));
  }
  return clients;
}

// Each connection gets the held request's answer once it is released.
inline void expectHeldAnswers(const std::vector<platform::UniqueFd>& clients) {
  for (const platform::UniqueFd& fd : clients) EXPECT_NE(readFor(fd.get(), 2s).text.find("held"), std::string::npos);
}

}  // namespace orvalise::bridge::server_test
