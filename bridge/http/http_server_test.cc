#include "bridge/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/loopback_http.h"
#include "tests/support/scratch.h"

namespace orvalise::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A body whose bytes tell their place: a cut or shifted answer never reads
// back as this.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
  return bytes;
}

constexpr size_t kLargeBytes = size_t{2} << 20;
const std::string kWorkerBody = "from-worker:" + std::string(300 * 1024, 'w') + ":end";

// Answers "/quick" and "/big" at once and "/large-quick" (kLargeBytes) at
// once too; from a worker, "/worker" with kWorkerBody, "/large" with
// kLargeBytes and "/file" with a file of kLargeBytes; holds "/hold" on a
// worker until released.
class FakeHandler : public RequestHandler {
 public:
  FakeHandler() : large_(patterned(kLargeBytes)) {
    testing::writeFile(scratch_.at("large"), large_);
    file_ = std::make_shared<const platform::ReadOnlyFile>(platform::ReadOnlyFile::open(scratch_.at("large")));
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

 private:
  testing::ScratchDir scratch_;
  std::string large_;
  std::shared_ptr<const platform::ReadOnlyFile> file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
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

platform::UniqueFd connectTo(int port) {
  platform::UniqueFd fd = testing::connectLoopback(port);
  EXPECT_TRUE(fd);
  return fd;
}

void sendText(int fd, std::string_view text) {
  EXPECT_EQ(::send(fd, text.data(), text.size(), testing::kSendFlags), static_cast<ssize_t>(text.size()));
}

// Reads until the server closes the connection or `timeout` passes.
struct Received {
  std::string text;
  bool closed = false;
};
Received readFor(int fd, std::chrono::milliseconds timeout) {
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
Received exchange(int port, std::string_view text, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd = connectTo(port);
  sendText(fd.get(), text);
  return readFor(fd.get(), timeout);
}

size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n" + std::string(extra) + "\r\n";
}

// `count` connections, each with a request held on a worker or waiting for
// one.
std::vector<platform::UniqueFd> holding(const Served& served, int count) {
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(connectTo(served.port()));
    sendText(clients.back().get(), get("/hold", "Connection: close\r\n"));
  }
  return clients;
}

// Each connection gets the held request's answer once it is released.
void expectHeldAnswers(const std::vector<platform::UniqueFd>& clients) {
  for (const platform::UniqueFd& fd : clients) EXPECT_NE(readFor(fd.get(), 2s).text.find("held"), std::string::npos);
}

TEST(HttpServer, TheHeadDeadlineIsNotExtendedByTricklingBytes) {
  ServerLimits limits;
  limits.headDeadline = 600ms;
  Served served(limits);
  platform::UniqueFd idle = connectTo(served.port());
  platform::UniqueFd trickling = connectTo(served.port());
  const auto start = Clock::now();
  sendText(trickling.get(), "GET /quick HTTP/1.1\r\n");
  bool closed = false;
  while (!closed && Clock::now() - start < 3s) {
    sendText(trickling.get(), "X: y\r\n");
    closed = readFor(trickling.get(), 100ms).closed;
  }
  const auto took = Clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(readFor(idle.get(), 1s).closed);
}

TEST(HttpServer, AtTheCapTheLongestWaiterMakesRoom) {
  ServerLimits limits;
  limits.maximumConnections = 4;
  Served served(limits);
  std::vector<platform::UniqueFd> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(connectTo(served.port()));
    sendText(waiting.back().get(), "GET /quick HTTP/1.1\r\n");  // a head that never ends
    std::this_thread::sleep_for(20ms);
  }
  platform::UniqueFd newcomer = connectTo(served.port());
  sendText(newcomer.get(), get("/quick", "Connection: close\r\n"));
  Received answer = readFor(newcomer.get(), 2s);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.text.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.text;
  EXPECT_TRUE(readFor(waiting[0].get(), 1s).closed) << "the oldest waiter gave way";
  EXPECT_FALSE(readFor(waiting[3].get(), 100ms).closed);
}

TEST(HttpServer, QuickAnswersNeverWaitForBusyWorkers) {
  ServerLimits limits;
  limits.workers = 1;
  Served served(limits);
  platform::UniqueFd holder = connectTo(served.port());
  sendText(holder.get(), get("/hold"));
  served.handler().waitUntilHeld(1);
  platform::UniqueFd quick = connectTo(served.port());
  sendText(quick.get(), get("/quick", "Connection: close\r\n"));
  EXPECT_NE(readFor(quick.get(), 1s).text.find("ok:GET"), std::string::npos);
  served.handler().release();
  EXPECT_NE(readFor(holder.get(), 2s).text.find("held"), std::string::npos);
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  Served served(ServerLimits{});
  Received received =
      exchange(served.port(), get("/quick") + get("/worker") + get("/quick", "Connection: close\r\n"), 3s);
  EXPECT_TRUE(received.closed);
  size_t first = received.text.find("ok:GET");
  size_t fromWorker = received.text.find(kWorkerBody);
  size_t last = received.text.rfind("ok:GET");
  EXPECT_LT(first, fromWorker);
  EXPECT_NE(fromWorker, std::string::npos);
  EXPECT_LT(fromWorker, last);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1 200 OK"), 3u);
  EXPECT_NE(received.text.find("Connection: close\r\n"), std::string::npos);
}

// Every answer here outgrows the send buffer, so each has to wait for the
// client before the next request already received is taken up.
TEST(HttpServer, AnswersEveryPipelinedRequestAfterAnAnswerThatHadToWait) {
  Served served(ServerLimits{}, 4096);
  platform::UniqueFd fd = connectTo(served.port());
  std::string requests;
  for (int i = 0; i < 59; ++i) requests += get(i % 10 == 9 ? "/worker" : i == 24 ? "/file" : "/big");
  requests += get("/big", "Connection: close\r\n");
  sendText(fd.get(), requests);
  std::this_thread::sleep_for(200ms);  // the client reads nothing meanwhile
  Received received = readFor(fd.get(), 10s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1 200 OK"), 60u);
}

TEST(HttpServer, BeyondTheWaitingBoundRequestsAreAnsweredBusy) {
  ServerLimits limits;
  limits.workers = 1;
  limits.maximumWaiting = 3;
  Served served(limits);
  std::vector<platform::UniqueFd> admitted = holding(served, 1);
  served.handler().waitUntilHeld(1);
  std::vector<platform::UniqueFd> waiting = holding(served, 3);
  admitted.insert(admitted.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  Received refused = exchange(served.port(), get("/hold", "Connection: close\r\n"), 2s);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.text.compare(0, 12, "HTTP/1.1 503"), 0) << refused.text;
  EXPECT_NE(refused.text.find("Retry-After: 1\r\n"), std::string::npos);
  served.handler().release();
  expectHeldAnswers(admitted);
}

TEST(HttpServer, RunsAsManyRequestsAtOnceAsItHasWorkers) {
  ServerLimits limits;
  limits.workers = 2;
  Served served(limits);
  std::vector<platform::UniqueFd> clients = holding(served, 3);
  served.handler().waitUntilHeld(2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(served.handler().held(), 2);
  served.handler().release();
  expectHeldAnswers(clients);
}

TEST(HttpServer, AtTheCapAConnectionWaitingForAWorkerMakesRoom) {
  ServerLimits limits;
  limits.workers = 1;
  limits.maximumConnections = 3;
  Served served(limits);
  platform::UniqueFd running = connectTo(served.port());
  sendText(running.get(), get("/hold", "Connection: close\r\n"));
  served.handler().waitUntilHeld(1);
  std::vector<platform::UniqueFd> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(connectTo(served.port()));
    sendText(waiting.back().get(), get("/hold", "Connection: close\r\n"));
    std::this_thread::sleep_for(50ms);
  }
  Received newcomer = exchange(served.port(), get("/quick", "Connection: close\r\n"), 2s);
  EXPECT_NE(newcomer.text.find("ok:GET"), std::string::npos);
  Received first = readFor(waiting[0].get(), 1s);
  EXPECT_TRUE(first.closed) << "the one that waited longest gave way";
  EXPECT_EQ(first.text, "");
  served.handler().release();
  EXPECT_NE(readFor(running.get(), 2s).text.find("held"), std::string::npos);
  EXPECT_NE(readFor(waiting[1].get(), 2s).text.find("held"), std::string::npos);
}

// Every connection at the cap has its answer being made, so none may give
// way: the newcomer is closed unanswered, and the others are still served.
TEST(HttpServer, AtTheCapWithNothingToGiveWayANewcomerIsRefused) {
  ServerLimits limits;
  limits.workers = 3;
  limits.maximumConnections = 3;
  Served served(limits);
  std::vector<platform::UniqueFd> running = holding(served, 3);
  served.handler().waitUntilHeld(3);
  Received newcomer = exchange(served.port(), get("/quick", "Connection: close\r\n"), 2s);
  EXPECT_TRUE(newcomer.closed);
  EXPECT_EQ(newcomer.text, "");
  served.handler().release();
  expectHeldAnswers(running);
}

// A request whose body is never read is answered, and the connection then
// lingers, reading what still comes, so that the client sees the answer
// before the close.
std::string lingeringRequest() { return "POST /quick HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n"; }

TEST(HttpServer, AtTheCapALingeringConnectionGivesWayFirst) {
  ServerLimits limits;
  limits.maximumConnections = 2;
  limits.linger = 10s;
  Served served(limits);
  platform::UniqueFd lingering = connectTo(served.port());
  sendText(lingering.get(), lingeringRequest());
  EXPECT_NE(readFor(lingering.get(), 1s).text.find("ok:POST"), std::string::npos);
  platform::UniqueFd waiting = connectTo(served.port());
  sendText(waiting.get(), "GET /quick HTTP/1.1\r\n");  // a head that never ends
  std::this_thread::sleep_for(50ms);
  Received newcomer = exchange(served.port(), get("/quick", "Connection: close\r\n"), 2s);
  EXPECT_NE(newcomer.text.find("ok:GET"), std::string::npos);
  EXPECT_FALSE(readFor(waiting.get(), 300ms).closed) << "the waiting one gave way, not the lingering one";
}

TEST(HttpServer, ALingeringConnectionEndsWhenItsLingerIsOver) {
  ServerLimits limits;
  limits.linger = 200ms;
  Served served(limits);
  platform::UniqueFd fd = connectTo(served.port());
  sendText(fd.get(), lingeringRequest());
  EXPECT_NE(readFor(fd.get(), 1s).text.find("ok:POST"), std::string::npos);
  // What still comes is read while it lingers; once it has closed, the
  // system refuses more.
  const auto start = Clock::now();
  bool refused = false;
  while (!refused && Clock::now() - start < 5s) {
    refused = ::send(fd.get(), "x", 1, testing::kSendFlags) < 0;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(Clock::now() - start, 1500ms);
}

// A worker hands over a finished answer and is free at once, however
// slowly its client reads: the only worker here serves the next request
// while the first client takes nothing, and that client still gets its
// answer whole once it reads.
TEST(HttpServer, AWorkerNeverWaitsForAClientThatTakesNothing) {
  ServerLimits limits;
  limits.workers = 1;
  Served served(limits, 32 * 1024);
  for (std::string_view path : {"/large", "/file"}) {
    platform::UniqueFd stalled = testing::connectLoopback(served.port(), 16 * 1024);
    ASSERT_TRUE(stalled);
    sendText(stalled.get(), get(path, "Connection: close\r\n"));
    std::this_thread::sleep_for(200ms);
    Received next = exchange(served.port(), get("/worker", "Connection: close\r\n"), 3s);
    EXPECT_NE(next.text.find(kWorkerBody), std::string::npos) << path;
    Received whole = readFor(stalled.get(), 10s);
    EXPECT_TRUE(whole.closed) << path;
    EXPECT_TRUE(whole.text.ends_with("\r\n\r\n" + served.handler().large())) << path;
  }
}

// How a reader takes an answer: not at all for a while, then everything; or
// a little at a time.
enum class Reader { stalled, steady };

// Everything the server sends on `fd` until it closes the connection, taken
// as `reader` says.
std::string takeAnswer(int fd, Reader reader) {
  std::string taken;
  if (reader == Reader::stalled) {
    std::this_thread::sleep_for(2s);
    Received rest = readFor(fd, 10s);
    return rest.closed ? rest.text : "never closed";
  }
  const auto start = Clock::now();
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0 || Clock::now() - start > 30s) return "never closed";
    char buffer[8 * 1024];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return taken;
    taken.append(buffer, static_cast<size_t>(got));
    std::this_thread::sleep_for(5ms);
  }
}

// The server's own answers must be out within writeDeadline of their start;
// a worker's answer is cut once its client has taken nothing for sendStall,
// and only then. Each case shortens only the limit it is about. Every answer
// here is far larger than what the two sockets hold, so each byte waits on
// the reader; a steady reader takes about 1.5 s, several times the limit.
TEST(HttpServer, EachDeadlineCutsOnlyTheAnswersItIsFor) {
  struct Case {
    const char* path;
    bool quickLimit;  // writeDeadline shortened, else sendStall
    Reader reader;
    bool whole;
  };
  const Case cases[] = {
      {"/large-quick", true, Reader::stalled, false}, {"/large-quick", true, Reader::steady, false},
      {"/large", false, Reader::stalled, false},      {"/large", false, Reader::steady, true},
      {"/file", false, Reader::stalled, false},       {"/file", false, Reader::steady, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.path) + (c.reader == Reader::stalled ? ", stalled" : ", steady");
    ServerLimits limits;
    (c.quickLimit ? limits.writeDeadline : limits.sendStall) = 250ms;
    Served served(limits, 32 * 1024);
    platform::UniqueFd fd = testing::connectLoopback(served.port(), 16 * 1024);
    ASSERT_TRUE(fd);
    sendText(fd.get(), get(c.path, "Connection: close\r\n"));
    const std::string taken = takeAnswer(fd.get(), c.reader);
    ASSERT_NE(taken, "never closed") << name;
    const size_t headEnd = taken.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << name;
    const std::string body = taken.substr(headEnd + 4);
    if (c.whole) {
      EXPECT_TRUE(body == served.handler().large()) << name << ": " << body.size() << " of " << kLargeBytes;
    } else {
      EXPECT_LT(body.size(), kLargeBytes) << name;
    }
  }
}

// A client slower than the sockets are large: the server's socket takes
// nothing for seconds at a time, far longer than sendStall, while the client
// reads steadily what the kernels hold. It gets the whole answer; one that
// stops reading is still cut.
TEST(HttpServer, AReaderSlowerThanTheSocketsHoldGetsTheWholeAnswer) {
  ServerLimits limits;
  limits.sendStall = 250ms;
  // About a megabyte held on the server's side: it can write again only once
  // the client has read a third of it, some 0.8 s at the pace below.
  Served served(limits, 512 * 1024);
  for (const char* path : {"/large", "/file"}) {
    platform::UniqueFd fd = testing::connectLoopback(served.port(), 16 * 1024);
    ASSERT_TRUE(fd);
    sendText(fd.get(), get(path, "Connection: close\r\n"));
    std::string taken;
    char buffer[8 * 1024];
    const auto start = Clock::now();
    for (ssize_t got; (got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0 && Clock::now() - start < 60s;) {
      taken.append(buffer, static_cast<size_t>(got));
      std::this_thread::sleep_for(20ms);
    }
    const size_t headEnd = taken.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << path;
    EXPECT_TRUE(taken.compare(headEnd + 4, std::string::npos, served.handler().large()) == 0)
        << path << ": " << taken.size() - headEnd - 4 << " of " << kLargeBytes;
  }
  platform::UniqueFd stalled = testing::connectLoopback(served.port(), 16 * 1024);
  ASSERT_TRUE(stalled);
  sendText(stalled.get(), get("/large", "Connection: close\r\n"));
  const std::string taken = takeAnswer(stalled.get(), Reader::stalled);
  ASSERT_NE(taken, "never closed");
  EXPECT_LT(taken.size(), kLargeBytes);
}

TEST(HttpServer, AHeadRequestToAWorkerGetsTheHeadAlone) {
  Served served(ServerLimits{});
  for (std::string_view path : {"/worker", "/file"}) {
    Received received = exchange(
        served.port(), "HEAD " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n" + get("/quick", "Connection: close\r\n"),
        3s);
    const size_t length = path == "/file" ? kLargeBytes : kWorkerBody.size();
    EXPECT_NE(received.text.find("Content-Length: " + std::to_string(length) + "\r\n\r\nHTTP/1.1 200 OK"),
              std::string::npos)
        << path << ": " << received.text.substr(0, 200);
    EXPECT_NE(received.text.find("ok:GET"), std::string::npos) << path;
    EXPECT_LT(received.text.size(), 400u) << path;
  }
}

TEST(HttpServer, AnHttp10ClientGetsAWorkersAnswerAndTheConnectionEnds) {
  Served served(ServerLimits{});
  Received received = exchange(served.port(), "GET /worker HTTP/1.0\r\n\r\n", 3s);
  ASSERT_TRUE(received.closed);
  size_t headEnd = received.text.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = received.text.substr(0, headEnd + 2);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kWorkerBody.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(received.text.substr(headEnd + 4), kWorkerBody);
}

TEST(HttpServer, ABodyIsNeverReadAsTheNextRequest) {
  Served served(ServerLimits{});
  // Too large to be read whole: the connection ends after the answer.
  const std::string large = get("/quick") + std::string(kMaximumBodyBytes, 'x');
  Received received = exchange(
      served.port(),
      "POST /quick HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large, 3s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1"), 1u) << received.text;
  EXPECT_NE(received.text.find("ok:POST"), std::string::npos);
  EXPECT_NE(received.text.find("Connection: close"), std::string::npos);

  // Small enough to be read whole: it is the request's body, and the
  // connection goes on.
  const std::string small = get("/quick");
  received = exchange(
      served.port(),
      "POST /quick HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small, 1s);
  EXPECT_FALSE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1"), 1u) << received.text;
  EXPECT_NE(received.text.find("ok:POST"), std::string::npos);

  platform::UniqueFd chunked = connectTo(served.port());
  sendText(chunked.get(),
           "POST /quick HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1e\r\n" + get("/quick"));
  received = readFor(chunked.get(), 3s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1"), 1u) << received.text;
}

TEST(HttpServer, AHugeBodyIsNeverReadToItsEnd) {
  Served served(ServerLimits{});
  platform::UniqueFd fd = connectTo(served.port());
  sendText(fd.get(), "POST /quick HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n");
  const std::string block(64 * 1024, 'b');
  size_t sent = 0;
  std::string answer;
  const auto start = Clock::now();
  bool ended = false;
  while (!ended && Clock::now() - start < 10s) {
    ssize_t put = ::send(fd.get(), block.data(), block.size(), testing::kSendFlags | MSG_DONTWAIT);
    if (put > 0) sent += static_cast<size_t>(put);
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ended = true;
    char buffer[4096];
    ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) answer.append(buffer, static_cast<size_t>(got));
    if (got == 0) ended = true;
    if (put < 0 && got < 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "the server kept taking the body";
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_LT(sent, size_t{64} << 20);
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
}

TEST(HttpServer, AHeadAnswerCarriesNoBody) {
  Served served(ServerLimits{});
  Received received =
      exchange(served.port(), "HEAD /quick HTTP/1.1\r\nHost: h\r\n\r\n" + get("/quick", "Connection: close\r\n"), 2s);
  EXPECT_EQ(received.text.find("ok:HEAD"), std::string::npos);
  EXPECT_NE(received.text.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(received.text.find("\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << received.text;
}

TEST(HttpServer, AMalformedHeadIsAnsweredAndEndsTheConnection) {
  Served served(ServerLimits{});
  Received received = exchange(served.port(), "GET /quick HTTP/1.1\nHost: h\r\n\r\n", 2s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.text.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0) << received.text;
}

// Its blank line would never come: refused at once, not at the deadline.
TEST(HttpServer, AHeadWithABareLineEndIsRefusedAtOnce) {
  Served served(ServerLimits{});
  for (std::string_view text : {"GET /quick HTTP/1.1\nHost: h\n", "GET /quick HTTP/1.1\r\nHost: h\rX"}) {
    const auto start = Clock::now();
    Received received = exchange(served.port(), text, 5s);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.text.compare(0, 24, "HTTP/1.1 400 Bad Request"), 0) << received.text;
    EXPECT_LT(Clock::now() - start, 3s);
  }
}

TEST(HttpServer, StoppingEndsPromptlyEvenWithAWorkerThatWillNotEnd) {
  ServerLimits limits;
  limits.stopGrace = 100ms;
  Served served(limits);
  platform::UniqueFd holder = connectTo(served.port());
  sendText(holder.get(), get("/hold"));
  served.handler().waitUntilHeld(1);
  platform::UniqueFd idle = connectTo(served.port());
  const auto start = Clock::now();
  EXPECT_EQ(served.stop(), HttpServer::Ended::workersStillBusy);
  EXPECT_LT(Clock::now() - start, 900ms);
  EXPECT_TRUE(readFor(idle.get(), 1s).closed);
  served.handler().release();
}

TEST(HttpServer, StoppingWithIdleWorkersEndsCleanly) {
  Served served(ServerLimits{});
  platform::UniqueFd fd = connectTo(served.port());
  sendText(fd.get(), get("/worker"));
  readFor(fd.get(), 500ms);
  EXPECT_EQ(served.stop(), HttpServer::Ended::cleanly);
}

}  // namespace
}  // namespace orvalise::bridge
