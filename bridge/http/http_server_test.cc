#include "bridge/http/http_server_fixture.h"

// Requests and answers over real connections: order, kinds of answer, bodies,
// malformed heads and stopping.

namespace orvalise::bridge::server_test {
namespace {

TEST(HttpServer, QuickAnswersNeverWaitForBusyWorkers) {
  ServerLimits limits;
  limits.workers = 1;
  Served served(limits);
  platform::UniqueFd holder = connectTo(served.port());
  sendText(holder.get(), get("/hold"));
  // The only worker must be occupied before the quick request goes out, or a prompt answer would
  // prove nothing.
  served.handler().waitUntilHeld(1);
  platform::UniqueFd quick = connectTo(served.port());
  sendText(quick.get(), get("/quick", "Connection: close\r\n"));
  EXPECT_NE(readFor(quick.get(), 1s).text.find("ok:GET"), std::string::npos);
  served.handler().release();
  EXPECT_NE(readFor(holder.get(), 2s).text.find("held"), std::string::npos);
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  Served served(ServerLimits{});
  // The last request asks for the close, so the end of the connection also marks the end of the
  // answers.
  Received received =
      exchange(served.port(), get("/quick") + get("/worker") + get("/quick", "Connection: close\r\n"), 3s);
  EXPECT_TRUE(received.closed);
  size_t first = received.text.find("ok:GET");
  size_t fromWorker = received.text.find(kWorkerBody);
  // Searching from the back finds the third answer; if only one quick answer came, first and last
  // would be equal and the two order checks could not both hold.
  size_t last = received.text.rfind("ok:GET");
  EXPECT_LT(first, fromWorker);
  // A missing worker answer gives npos, the largest size_t, which would pass the comparison above.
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
  // Of these 59 requests, i = 9, 19, 29, 39 and 49 go to /worker, i = 24 to /file and the other 53
  // to /big. The closing request below makes 60.
  for (int i = 0; i < 59; ++i) requests += get(i % 10 == 9 ? "/worker" : i == 24 ? "/file" : "/big");
  requests += get("/big", "Connection: close\r\n");
  sendText(fd.get(), requests);
  std::this_thread::sleep_for(200ms);  // the client reads nothing meanwhile
  Received received = readFor(fd.get(), 10s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1 200 OK"), 60u);
}

TEST(HttpServer, AHeadRequestToAWorkerGetsTheHeadAlone) {
  Served served(ServerLimits{});
  for (std::string_view path : {"/worker", "/file"}) {
    Received received = exchange(
        served.port(), "HEAD " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n" + get("/quick", "Connection: close\r\n"),
        3s);
    const size_t length = path == "/file" ? kLargeBytes : kWorkerBody.size();
    // The next status line must follow the blank line directly: one body byte in between would
    // break the match. The length is still that of the body left out.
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
  // Keeps the CR LF of the last field, so that the search below also matches when Content-Length
  // comes last.
  const std::string head = received.text.substr(0, headEnd + 2);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kWorkerBody.size()) + "\r\n"), std::string::npos) << head;
  // Comparing everything after the blank line also rules out chunk sizes around the body.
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
  // Still open after the full second of reading, which also gives a wrongly read second request
  // time to be answered.
  EXPECT_FALSE(received.closed);
  EXPECT_EQ(occurrences(received.text, "HTTP/1.1"), 1u) << received.text;
  EXPECT_NE(received.text.find("ok:POST"), std::string::npos);

  // The chunk size 1e announces 30 bytes, and a complete request stands where they begin. No last
  // chunk follows, so the answer cannot depend on the body's end.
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
    // Neither call may block: once the server stops reading, a blocking send would hang here and
    // the loop could never see the answer or the end.
    ssize_t put = ::send(fd.get(), block.data(), block.size(), testing::kSendFlags | MSG_DONTWAIT);
    if (put > 0) sent += static_cast<size_t>(put);
    // A full socket is only a pause; another error means that the connection is gone.
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ended = true;
    char buffer[4096];
    ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) answer.append(buffer, static_cast<size_t>(got));
    if (got == 0) ended = true;
    // Sleeps only when neither direction moved, which avoids spinning on a full socket.
    if (put < 0 && got < 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "the server kept taking the body";
  EXPECT_LT(Clock::now() - start, 5s);
  // 64 MiB is a sixteenth of the announced 1 GiB and leaves room for what socket buffers absorb.
  EXPECT_LT(sent, size_t{64} << 20);
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
}

// A file that ends before the length its answer announced (cut while it is
// sent) can only end its own connection, which tells the client it was
// short; the server goes on answering everyone.
TEST(HttpServer, AFileShorterThanAnnouncedEndsItsConnectionOnly) {
  Served served{ServerLimits{}};
  platform::UniqueFd cut = connectTo(served.port());
  sendText(cut.get(), get("/short-file"));
  const Received answer = readFor(cut.get(), 5s);
  const Received other = exchange(served.port(), get("/quick", "Connection: close\r\n"), 5s);
  // A server stuck at the file's end gets past it, so that the test can end.
  served.handler().completeShortFile();
  EXPECT_TRUE(answer.closed);
  const size_t headEnd = answer.text.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(answer.text.find("Content-Length: " + std::to_string(kShortBytes + 1000) + "\r\n"), std::string::npos);
  EXPECT_TRUE(answer.text.compare(headEnd + 4, std::string::npos, served.handler().large().substr(0, kShortBytes)) ==
              0);
  EXPECT_NE(other.text.find("ok:GET"), std::string::npos) << "the server stopped answering";
}

TEST(HttpServer, AHeadAnswerCarriesNoBody) {
  Served served(ServerLimits{});
  Received received =
      exchange(served.port(), "HEAD /quick HTTP/1.1\r\nHost: h\r\n\r\n" + get("/quick", "Connection: close\r\n"), 2s);
  EXPECT_EQ(received.text.find("ok:HEAD"), std::string::npos);
  // The 7 bytes are those of ok:HEAD, the body that a GET-like answer would have carried.
  EXPECT_NE(received.text.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(received.text.find("\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << received.text;
}

TEST(HttpServer, AMalformedHeadIsAnsweredAndEndsTheConnection) {
  Served served(ServerLimits{});
  // The head does end in a blank line, so the bare LF after the request line is what makes it
  // malformed, not incomplete.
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
    // Well below the default head deadline of 10 seconds, so a refusal by timeout cannot pass.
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
  // Above the 100 ms grace set here but below the default of one second, so the test also shows
  // that the limit is used.
  EXPECT_LT(Clock::now() - start, 900ms);
  EXPECT_TRUE(readFor(idle.get(), 1s).closed);
  // Destroying a WorkerPool waits up to 24 hours for its threads, so the held worker has to be let
  // go before served is destroyed.
  served.handler().release();
}

TEST(HttpServer, StoppingWithIdleWorkersEndsCleanly) {
  Served served(ServerLimits{});
  platform::UniqueFd fd = connectTo(served.port());
  sendText(fd.get(), get("/worker"));
  // The text does not matter: reading gives the worker time to finish before the stop.
  readFor(fd.get(), 500ms);
  EXPECT_EQ(served.stop(), HttpServer::Ended::cleanly);
}

// An answer whose permission is withdrawn while it is sent stops at the next
// step of sending, whatever it is made of, and its connection is closed;
// one that keeps its permission arrives whole.
TEST(HttpServer, AnAnswerWhosePermissionEndsIsCutAndClosed) {
  for (const char* path : {"/permitted-file", "/permitted-large"}) {
    SCOPED_TRACE(path);
    Served served(ServerLimits{}, 64 * 1024);
    Received whole = exchange(served.port(), get(path, "Connection: close\r\n"), 5s);
    EXPECT_TRUE(whole.closed);
    EXPECT_NE(whole.text.find(served.handler().large()), std::string::npos) << "a permitted answer was cut";

    platform::UniqueFd fd = testing::connectLoopback(served.port(), 64 * 1024);
    ASSERT_TRUE(fd);
    sendText(fd.get(), get(path));
    std::string received;
    char buffer[16 * 1024];
    while (received.size() < 128 * 1024) {
      ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
      ASSERT_GT(got, 0);
      received.append(buffer, static_cast<size_t>(got));
    }
    served.handler().permit(false);
    Received rest = readFor(fd.get(), 5s);
    EXPECT_TRUE(rest.closed) << "the connection stayed open";
    EXPECT_LT(received.size() + rest.text.size(), kLargeBytes) << "the whole answer went out";
  }
}

}  // namespace
}  // namespace orvalise::bridge::server_test
