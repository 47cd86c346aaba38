#include "bridge/http/http_server_fixture.h"

#include <stdexcept>

// A handler whose opening of a connection is slow (as the macOS peer lookup
// is): the connection waits parked, off the serving thread, and every other
// connection is still served; past the bound a connection is answered busy.

namespace orvalise::bridge::server_test {
namespace {

// Opens slowly: every opening waits at a gate the test holds, and says on
// which thread it ran.
class SlowOpening : public FakeHandler {
 public:
  bool opensSlowly() const override { return true; }
  std::any opened(int) override {
    std::unique_lock lock(mutex_);
    ++began_;
    if (failNext_) {
      failNext_ = false;
      throw std::runtime_error("the lookup failed");
    }
    if (std::this_thread::get_id() == servingThread_) onServingThread_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return std::string("opened");
  }
  Decision decide(const HttpRequest& request) override {
    if (std::any_cast<OpeningBusy>(&request.connection)) return Decision::now(busy());
    if (!std::any_cast<std::string>(&request.connection)) return Decision::now({500, {}, "not opened", true});
    return FakeHandler::decide(request);
  }

  void setGate(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  void failNext() {
    std::lock_guard lock(mutex_);
    failNext_ = true;
  }
  void waitUntilBegun(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 5s, [&] { return began_ >= count; }));
  }
  int begun() {
    std::lock_guard lock(mutex_);
    return began_;
  }
  void serveOn(std::thread::id id) {
    std::lock_guard lock(mutex_);
    servingThread_ = id;
  }
  bool ranOnServingThread() {
    std::lock_guard lock(mutex_);
    return onServingThread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int began_ = 0;
  std::thread::id servingThread_;
  bool onServingThread_ = false;
  bool failNext_ = false;
};

class SlowServed {
 public:
  explicit SlowServed(ServerLimits limits) {
    platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
    port_ = platform::localPort(listener.get());
    server_ = std::make_unique<HttpServer>(std::move(listener), handler_, limits);
    thread_ = std::thread([this] { server_->serve(); });
    handler_.serveOn(thread_.get_id());
  }
  ~SlowServed() {
    handler_.setGate(true);
    handler_.release();
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  SlowOpening& handler() { return handler_; }

 private:
  SlowOpening handler_;
  int port_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

bool answeredOk(const std::string& text) { return text.compare(0, 15, "HTTP/1.1 200 OK") == 0; }

// What arrives on a connection kept open, up to the end of `last`.
std::string readUntil(int fd, std::string_view last, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  while (text.find(last) == std::string::npos && Clock::now() < deadline) {
    Received some = readFor(fd, 50ms);
    text += some.text;
    if (some.closed) break;
  }
  return text;
}

TEST(HttpServerSlowOpening, OtherConnectionsAreServedWhileOneIsBeingOpened) {
  SlowServed served(ServerLimits{});
  platform::UniqueFd open = connectTo(served.port());
  sendText(open.get(), get("/quick"));
  EXPECT_TRUE(answeredOk(readUntil(open.get(), "ok:GET", 5s)));

  served.handler().setGate(false);
  platform::UniqueFd parked = connectTo(served.port());
  sendText(parked.get(), get("/quick", "Connection: close\r\n"));
  served.handler().waitUntilBegun(2);
  // The serving thread is free: the open connection's next request, and a
  // worker's answer, still come.
  sendText(open.get(), get("/quick"));
  EXPECT_TRUE(answeredOk(readUntil(open.get(), "ok:GET", 5s)));
  sendText(open.get(), get("/worker"));
  EXPECT_NE(readUntil(open.get(), ":end", 5s).find(kWorkerBody), std::string::npos);
  // Nothing of the parked one is read or answered before it is opened.
  EXPECT_EQ(readFor(parked.get(), 200ms).text, "");

  served.handler().setGate(true);
  Received late = readFor(parked.get(), 5s);
  EXPECT_TRUE(answeredOk(late.text)) << late.text;
  EXPECT_TRUE(late.closed);
  EXPECT_FALSE(served.handler().ranOnServingThread());
}

TEST(HttpServerSlowOpening, BeyondTheBoundAConnectionIsAnsweredBusyAndNeverOpened) {
  ServerLimits limits;
  limits.maximumOpening = 2;
  SlowServed served(limits);
  served.handler().setGate(false);
  std::vector<platform::UniqueFd> parked;
  parked.push_back(connectTo(served.port()));
  served.handler().waitUntilBegun(1);
  parked.push_back(connectTo(served.port()));  // waits behind the first
  for (const platform::UniqueFd& fd : parked) sendText(fd.get(), get("/quick", "Connection: close\r\n"));

  // Accepted after both, so it finds the bound reached, whenever it comes.
  Received refused = exchange(served.port(), get("/quick", "Connection: close\r\n"), 5s);
  EXPECT_EQ(refused.text.compare(0, 12, "HTTP/1.1 503"), 0) << refused.text;
  EXPECT_NE(refused.text.find("Retry-After: 1\r\n"), std::string::npos);
  EXPECT_TRUE(refused.closed);

  served.handler().setGate(true);
  for (const platform::UniqueFd& fd : parked) EXPECT_TRUE(answeredOk(readFor(fd.get(), 5s).text));
  EXPECT_EQ(served.handler().begun(), 2) << "the refused connection was opened";
  // With room again, a newcomer is opened and served.
  EXPECT_TRUE(answeredOk(exchange(served.port(), get("/quick", "Connection: close\r\n"), 5s).text));
}

TEST(HttpServerSlowOpening, AnOpeningThatFailsCostsOnlyItsConnection) {
  SlowServed served(ServerLimits{});
  served.handler().failNext();
  platform::UniqueFd failed = connectTo(served.port());
  sendText(failed.get(), get("/quick"));
  Received dropped = readFor(failed.get(), 5s);
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.text, "") << "a connection that could not be opened was answered";
  EXPECT_TRUE(answeredOk(exchange(served.port(), get("/quick", "Connection: close\r\n"), 5s).text));
}

TEST(HttpServerSlowOpening, StoppingWhileConnectionsAreParkedEndsCleanly) {
  ServerLimits limits;
  platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
  const int port = platform::localPort(listener.get());
  SlowOpening handler;
  HttpServer server(std::move(listener), handler, limits);
  HttpServer::Ended ended = HttpServer::Ended::workersStillBusy;
  std::thread serving([&] { ended = server.serve(); });
  handler.setGate(false);
  platform::UniqueFd first = connectTo(port);
  handler.waitUntilBegun(1);
  platform::UniqueFd second = connectTo(port);  // queued behind it when the server stops
  std::this_thread::sleep_for(50ms);
  server.stop();
  handler.setGate(true);  // the opening under way ends, and serving with it
  serving.join();
  EXPECT_EQ(ended, HttpServer::Ended::cleanly);
  EXPECT_TRUE(readFor(first.get(), 2s).closed);
  EXPECT_TRUE(readFor(second.get(), 2s).closed);
  // The queued one may or may not have been opened before serving ended;
  // none was opened twice, and no other came.
  EXPECT_LE(handler.begun(), 2);
}

}  // namespace
}  // namespace orvalise::bridge::server_test
