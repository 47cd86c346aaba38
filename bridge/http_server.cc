#include "bridge/http_server.h"

#include <algorithm>

namespace orvalise::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// What a lingering close reads and throws away before it gives up waiting.
constexpr size_t kMaximumDiscard = 64 * 1024;
// How long accepting pauses when the process is out of descriptors, so that
// the pending connection does not wake the loop without end.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60'000));
}

}  // namespace

struct HttpServer::Connection {
  explicit Connection(platform::UniqueFd socket) : fd(std::move(socket)) {}

  enum class State { reading, writing, lingering, closed, withWorker };
  enum class AfterWorker { reuse, linger, close };

  platform::UniqueFd fd;
  State state = State::reading;
  std::string in;   // received and not yet taken by a request
  std::string out;  // the answer being sent
  size_t sent = 0;
  bool closeAfter = false;
  bool lingerAfter = false;
  size_t discarded = 0;
  Clock::time_point waitingSince;
  Clock::time_point deadline;
  AfterWorker afterWorker = AfterWorker::close;
};

HttpServer::HttpServer(platform::UniqueFd listener, RequestHandler& handler, ServerLimits limits)
    : listener_(std::move(listener)), handler_(handler), limits_(limits) {}

// The workers go first: until they have ended they use everything else here.
HttpServer::~HttpServer() { pool_.reset(); }

void HttpServer::stop() {
  stopping_.store(true);
  wakeup_.signal();
}

size_t HttpServer::openConnections() {
  std::lock_guard lock(handoffMutex_);
  return connections_.size() + withWorkers_.size();
}

HttpServer::Ended HttpServer::serve() {
  pool_.emplace(limits_.workers);
  std::vector<pollfd> entries;
  while (!stopping_.load()) {
    adoptReturned();
    const Clock::time_point now = Clock::now();
    for (const ConnectionPointer& connection : connections_) {
      if (now >= connection->deadline) close(*connection);
    }
    std::erase_if(connections_, [](const ConnectionPointer& c) { return c->state == Connection::State::closed; });

    entries.clear();
    entries.push_back({wakeup_.fd(), POLLIN, 0});
    const bool accepting = now >= acceptPausedUntil_;
    entries.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
    for (const ConnectionPointer& connection : connections_) {
      short events = connection->state == Connection::State::writing ? POLLOUT : POLLIN;
      entries.push_back({connection->fd.get(), events, 0});
    }
    platform::waitForEvents(entries, nextTimeout());
    if (entries[0].revents != 0) wakeup_.drain();

    // Only the connections polled above; any accepted below wait for the
    // next round.
    const size_t polled = connections_.size();
    for (size_t i = 0; i < polled; ++i) {
      Connection& connection = *connections_[i];
      const short events = entries[i + 2].revents;
      if (events == 0 || connection.state == Connection::State::closed) continue;
      if (connection.state == Connection::State::writing) {
        if (events & (POLLOUT | POLLERR | POLLHUP)) trySend(connection);
      } else {
        readFrom(connection);
      }
    }
    if (entries[1].revents != 0) acceptNew();
    std::erase_if(connections_, [](const ConnectionPointer& c) {
      return c->state == Connection::State::closed || c->state == Connection::State::withWorker;
    });
  }

  listener_ = platform::UniqueFd();
  connections_.clear();
  {
    // Wakes every worker blocked on its client; their answers fail at once.
    std::lock_guard lock(handoffMutex_);
    for (int fd : withWorkers_) platform::shutdownConnection(fd);
  }
  const bool ended = pool_->shutdown(limits_.stopGrace);
  {
    std::lock_guard lock(handoffMutex_);
    returned_.clear();
  }
  return ended ? Ended::cleanly : Ended::workersStillBusy;
}

int HttpServer::nextTimeout() const {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = now + std::chrono::seconds(60);
  for (const ConnectionPointer& connection : connections_) next = std::min(next, connection->deadline);
  if (acceptPausedUntil_ > now) next = std::min(next, acceptPausedUntil_);
  return millisecondsUntil(next, now);
}

void HttpServer::acceptNew() {
  // A bounded number per round, so that a flood of connections cannot keep
  // the loop from serving the ones it has.
  for (int round = 0; round < 64; ++round) {
    int error = 0;
    platform::UniqueFd fd = platform::acceptConnection(listener_.get(), error);
    if (!fd) {
      if (error != 0) acceptPausedUntil_ = Clock::now() + kAcceptPause;
      return;
    }
    makeRoom();
    if (openConnections() >= limits_.maximumConnections) continue;  // nothing could give way: refused
    auto connection = std::make_shared<Connection>(std::move(fd));
    waitForHead(*connection);
    connections_.push_back(connection);
  }
}

// At the limit, the connection that has waited longest for its request head
// (or is only lingering) gives way: it has had the most time, and a client
// that sends its request at once, as the helper does, is never the one.
void HttpServer::makeRoom() {
  if (openConnections() < limits_.maximumConnections) return;
  Connection* oldest = nullptr;
  for (const ConnectionPointer& connection : connections_) {
    if (connection->state == Connection::State::lingering) {
      oldest = connection.get();
      break;
    }
    if (connection->state == Connection::State::reading &&
        (!oldest || connection->waitingSince < oldest->waitingSince)) {
      oldest = connection.get();
    }
  }
  if (!oldest) return;
  close(*oldest);
  std::erase_if(connections_, [](const ConnectionPointer& c) { return c->state == Connection::State::closed; });
}

void HttpServer::waitForHead(Connection& connection) {
  connection.state = Connection::State::reading;
  connection.waitingSince = Clock::now();
  connection.deadline = connection.waitingSince + limits_.headDeadline;
}

void HttpServer::close(Connection& connection) {
  connection.state = Connection::State::closed;
  connection.fd = platform::UniqueFd();
  connection.in.clear();
  connection.out.clear();
}

void HttpServer::readFrom(Connection& connection) {
  char buffer[16 * 1024];
  platform::IoResult result = platform::receiveSome(connection.fd.get(), buffer, sizeof buffer);
  if (result.status == platform::IoStatus::wouldBlock) return;
  if (result.status != platform::IoStatus::progressed) {
    close(connection);
    return;
  }
  if (connection.state == Connection::State::lingering) {
    connection.discarded += result.bytes;
    if (connection.discarded > kMaximumDiscard) close(connection);
    return;
  }
  connection.in.append(buffer, result.bytes);
  advance(connection);
}

void HttpServer::advance(Connection& connection) {
  while (connection.state == Connection::State::reading && !connection.in.empty()) {
    HeadParse parse = parseRequestHead(connection.in);
    if (parse.outcome == HeadParse::Outcome::incomplete) return;
    if (parse.outcome == HeadParse::Outcome::malformed) {
      HttpResponse response = handler_.malformed(parse.problem);
      answer(connection, serializeResponse(response, false), true, true);
      return;
    }
    HttpRequest& request = parse.request;
    if (std::optional<size_t> length = request.readableBodyLength()) {
      // The rest of a small body arrives within the head's deadline.
      if (connection.in.size() - parse.headBytes < *length) return;
      request.body = connection.in.substr(parse.headBytes, *length);
      connection.in.erase(0, parse.headBytes + *length);
    } else {
      connection.in.erase(0, parse.headBytes);
    }
    // The bytes of a body not read are never read as a request: the
    // connection ends after the answer.
    const bool body = request.hasBody() && !request.body;
    const bool close = body || !request.keepAlive();
    Decision decision;
    try {
      decision = handler_.decide(request);
    } catch (...) {
      // The handler answers its own failures; one that escapes (no memory
      // left) costs this connection, never the server.
      HttpServer::close(connection);
      return;
    }
    if (decision.answer) {
      decision.answer->closeAfter = decision.answer->closeAfter || close;
      answer(connection, serializeResponse(*decision.answer, request.method == "HEAD"), decision.answer->closeAfter,
             body);
      continue;
    }
    for (const ConnectionPointer& pointer : connections_) {
      if (pointer.get() == &connection) {
        handOff(pointer, std::move(request), std::move(decision.work), close, body);
        return;
      }
    }
  }
}

void HttpServer::answer(Connection& connection, std::string bytes, bool close, bool linger) {
  connection.state = Connection::State::writing;
  connection.out = std::move(bytes);
  connection.sent = 0;
  connection.closeAfter = close;
  connection.lingerAfter = linger;
  connection.deadline = Clock::now() + limits_.writeDeadline;
  trySend(connection);
}

void HttpServer::trySend(Connection& connection) {
  while (connection.sent < connection.out.size()) {
    platform::IoResult result = platform::sendSome(connection.fd.get(), connection.out.data() + connection.sent,
                                                   connection.out.size() - connection.sent);
    if (result.status == platform::IoStatus::wouldBlock) return;
    if (result.status != platform::IoStatus::progressed) {
      close(connection);
      return;
    }
    connection.sent += result.bytes;
  }
  finishAnswer(connection);
}

void HttpServer::finishAnswer(Connection& connection) {
  connection.out.clear();
  if (!connection.closeAfter) {
    waitForHead(connection);
    return;
  }
  if (!connection.lingerAfter) {
    close(connection);
    return;
  }
  platform::shutdownSending(connection.fd.get());
  connection.in.clear();
  connection.state = Connection::State::lingering;
  connection.deadline = Clock::now() + limits_.linger;
}

void HttpServer::handOff(const ConnectionPointer& connection, HttpRequest request,
                         std::function<void(ResponseStream&)> work, bool close, bool linger) {
  connection->state = Connection::State::withWorker;
  const int fd = connection->fd.get();
  {
    std::lock_guard lock(handoffMutex_);
    withWorkers_.insert(fd);
  }
  pool_->post([this, connection, fd, close, linger, request = std::move(request), work = std::move(work)] {
    ResponseStream stream(fd, request.minorVersion, limits_.sendStall);
    bool answered = false;
    try {
      work(stream);
      answered = stream.begun();
    } catch (...) {
      // The connection cannot tell the client anything more.
    }
    using AfterWorker = Connection::AfterWorker;
    if (!answered || stream.mustClose()) {
      connection->afterWorker = AfterWorker::close;
    } else if (close) {
      connection->afterWorker = linger ? AfterWorker::linger : AfterWorker::close;
    } else {
      connection->afterWorker = AfterWorker::reuse;
    }
    {
      std::lock_guard lock(handoffMutex_);
      withWorkers_.erase(fd);
      returned_.push_back(connection);
    }
    wakeup_.signal();
  });
}

void HttpServer::adoptReturned() {
  std::vector<ConnectionPointer> returned;
  {
    std::lock_guard lock(handoffMutex_);
    returned.swap(returned_);
  }
  for (const ConnectionPointer& connection : returned) {
    using AfterWorker = Connection::AfterWorker;
    if (connection->afterWorker == AfterWorker::close) continue;  // closed as the pointer goes
    connections_.push_back(connection);
    if (connection->afterWorker == AfterWorker::linger) {
      connection->closeAfter = connection->lingerAfter = true;
      finishAnswer(*connection);
    } else {
      waitForHead(*connection);
      advance(*connection);
    }
  }
}

}  // namespace orvalise::bridge
