#include "bridge/http/http_server_fixture.h"

// The limits that keep slow, idle or too many clients from costing more than a
// connection each.

namespace orvalise::bridge::server_test {
namespace {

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
// A reader that takes a little once the socket is full and then nothing is
// cut all the same: the wait starts again from what it took, not from the
// first time the socket was full.
TEST(HttpServer, AReaderThatStopsAfterALittleIsCut) {
  ServerLimits limits;
  limits.sendStall = 250ms;
  Served served(limits, 512 * 1024);
  for (const char* path : {"/large", "/file"}) {
    platform::UniqueFd fd = testing::connectLoopback(served.port(), 16 * 1024);
    ASSERT_TRUE(fd);
    sendText(fd.get(), get(path, "Connection: close\r\n"));
    std::string taken;
    char buffer[8 * 1024];
    for (ssize_t got; taken.size() < 100 * 1024 && (got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
      taken.append(buffer, static_cast<size_t>(got));
    }
    ASSERT_GE(taken.size(), 100u * 1024) << path;
    std::this_thread::sleep_for(3s);
    const Received rest = readFor(fd.get(), 10s);
    EXPECT_TRUE(rest.closed) << path;
    EXPECT_LT(taken.size() + rest.text.size(), kLargeBytes) << path << ": never cut";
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

}  // namespace
}  // namespace orvalise::bridge::server_test
