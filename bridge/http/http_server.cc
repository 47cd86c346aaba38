#include "bridge/http/http_server.h"

#include <algorithm>
#include <deque>

#include "platform/files/send_file.h"
#include "platform/net/send_queue.h"

namespace orvalise::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using After = AnswerBuffer::After;

// What a lingering close reads and throws away before it gives up waiting.
constexpr size_t kMaximumDiscard = 64 * 1024;
// How long accepting pauses when the process is out of descriptors, so that
// the pending connection does not wake the loop without end.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// The most of a file one send hands the system, so that one fast reader of
// a large file does not keep the loop from the others.
constexpr size_t kFileStep = 4 << 20;
constexpr Clock::time_point kNever = Clock::time_point::max();

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60'000));
}

}  // namespace

struct HttpServer::Connection {
  explicit Connection(platform::UniqueFd socket) : fd(std::move(socket)) {}

  // writing: an answer of this thread's own; answering: one a worker gives,
  // from the moment its request waits for a worker.
  enum class State { reading, writing, answering, lingering, closed };

  platform::UniqueFd fd;
  State state = State::reading;
  std::string in;                       // received and not yet taken by a request
  std::deque<AnswerBuffer::Piece> out;  // the answer being sent
  uint64_t sentOfFront = 0;
  bool closeAfter = false;
  bool lingerAfter = false;
  size_t discarded = 0;
  Clock::time_point waitingSince;
  Clock::time_point deadline;
  std::shared_ptr<AnswerBuffer> buffer;  // while answering
  std::optional<After> after;            // once the worker has finished
  std::any note;                         // the handler's, from when it opened
  // While answering: what the socket held for the client when it last
  // stopped taking more.
  std::optional<size_t> heldForClient;
};

HttpServer::HttpServer(platform::UniqueFd listener, RequestHandler& handler, ServerLimits limits)
    : listener_(std::move(listener)), handler_(handler), limits_(limits) {}

// The workers go first: until they have ended they use everything else here.
HttpServer::~HttpServer() { pool_.reset(); }

void HttpServer::stop() {
  stopping_.store(true);
  wakeup_.signal();
}

HttpServer::Ended HttpServer::serve() {
  pool_.emplace(limits_.workers, limits_.maximumWaiting);
  std::vector<pollfd> entries;
  while (!stopping_.load()) {
    for (size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i]->state == Connection::State::answering) pull(*connections_[i]);
    }
    const Clock::time_point now = Clock::now();
    for (const ConnectionPointer& connection : connections_) {
      if (now >= connection->deadline && !stillTaking(*connection, now)) close(*connection);
    }
    std::erase_if(connections_, [](const ConnectionPointer& c) { return c->state == Connection::State::closed; });

    entries.clear();
    entries.push_back({wakeup_.fd(), POLLIN, 0});
    const bool accepting = now >= acceptPausedUntil_;
    entries.push_back({accepting ? listener_.get() : -1, POLLIN, 0});
    for (const ConnectionPointer& connection : connections_) {
      short events = POLLIN;
      if (connection->state == Connection::State::writing) events = POLLOUT;
      // A connection waiting for its worker is watched for errors only: what
      // its client sends meanwhile stays where it is until the answer is out.
      if (connection->state == Connection::State::answering) events = connection->out.empty() ? 0 : POLLOUT;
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
      if (events == 0) continue;
      switch (connection.state) {
        case Connection::State::writing: send(connection); break;
        case Connection::State::answering:
          if (!connection.out.empty()) {
            send(connection);
          } else {
            close(connection);  // the client went away while its answer was made
          }
          break;
        case Connection::State::reading:
        case Connection::State::lingering: readFrom(connection); break;
        case Connection::State::closed: break;
      }
    }
    if (entries[1].revents != 0) acceptNew();
    std::erase_if(connections_, [](const ConnectionPointer& c) { return c->state == Connection::State::closed; });
  }

  listener_ = platform::UniqueFd();
  // What workers hand over from now on is dropped.
  for (const ConnectionPointer& connection : connections_) close(*connection);
  connections_.clear();
  return pool_->shutdown(limits_.stopGrace) ? Ended::cleanly : Ended::workersStillBusy;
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
    if (connections_.size() >= limits_.maximumConnections) continue;  // nothing could give way: refused
    auto connection = std::make_unique<Connection>(std::move(fd));
    try {
      connection->note = handler_.opened(connection->fd.get());
    } catch (...) {
      continue;
    }
    waitForHead(*connection);
    connections_.push_back(std::move(connection));
  }
}

// At the limit, a connection that only waits gives way: one lingering, else
// the one that has waited longest for its request head (it has had the most
// time, and a client that sends its request at once, as the helper does, is
// never the one), else the one that has waited longest for a worker. A
// connection whose answer is being made or sent keeps its place.
void HttpServer::makeRoom() {
  if (connections_.size() < limits_.maximumConnections) return;
  Connection* oldest = nullptr;
  std::vector<Connection*> queued;
  for (const ConnectionPointer& connection : connections_) {
    if (connection->state == Connection::State::lingering) {
      oldest = connection.get();
      break;
    }
    if (connection->state == Connection::State::reading &&
        (!oldest || connection->waitingSince < oldest->waitingSince)) {
      oldest = connection.get();
    }
    if (connection->state == Connection::State::answering && connection->out.empty() && !connection->after) {
      queued.push_back(connection.get());
    }
  }
  if (!oldest) {
    std::sort(queued.begin(), queued.end(),
              [](const Connection* a, const Connection* b) { return a->waitingSince < b->waitingSince; });
    for (Connection* candidate : queued) {
      if (candidate->buffer->abandonIfQueued()) {
        oldest = candidate;
        break;
      }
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
  if (connection.buffer) connection.buffer->abandon();
  connection.buffer.reset();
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

// Answers every complete request already received, in order, until one has
// to wait: for the client to take an answer, or for a worker.
void HttpServer::advance(Connection& connection) {
  while (connection.state == Connection::State::reading && !connection.in.empty()) {
    HeadParse parse = parseRequestHead(connection.in);
    if (parse.outcome == HeadParse::Outcome::incomplete) return;
    if (parse.outcome == HeadParse::Outcome::malformed) {
      HttpResponse response = handler_.malformed(connection.note, parse.problem);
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
    request.connection = connection.note;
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
    handOff(connection, request, std::move(decision.work), close, body);
  }
}

void HttpServer::answer(Connection& connection, std::string bytes, bool close, bool linger) {
  connection.state = Connection::State::writing;
  connection.out.clear();
  connection.out.push_back(AnswerBuffer::Piece{std::move(bytes), nullptr, 0, 0});
  connection.sentOfFront = 0;
  connection.closeAfter = close;
  connection.lingerAfter = linger;
  connection.deadline = Clock::now() + limits_.writeDeadline;
  trySend(connection);
}

// Sends what it can and then turns to the requests that arrived meanwhile.
void HttpServer::send(Connection& connection) {
  trySend(connection);
  if (connection.state == Connection::State::reading) advance(connection);
}

void HttpServer::trySend(Connection& connection) {
  while (!connection.out.empty()) {
    AnswerBuffer::Piece& piece = connection.out.front();
    platform::IoResult result;
    if (piece.file) {
      const uint64_t left = piece.length - connection.sentOfFront;
      result = platform::sendFileSome(connection.fd.get(), *piece.file, piece.offset + connection.sentOfFront,
                                      static_cast<size_t>(std::min<uint64_t>(left, kFileStep)));
      // A file that ended early leaves the client short: only the close can
      // tell it so.
      if (result.status == platform::IoStatus::progressed && result.bytes == 0) result.status = platform::IoStatus::failed;
    } else {
      result = platform::sendSome(connection.fd.get(), piece.bytes.data() + connection.sentOfFront,
                                  piece.bytes.size() - connection.sentOfFront);
    }
    if (result.status == platform::IoStatus::wouldBlock) {
      if (connection.state == Connection::State::answering) {
        connection.heldForClient = platform::heldForPeer(connection.fd.get());
      }
      return;
    }
    if (result.status != platform::IoStatus::progressed) {
      close(connection);
      return;
    }
    connection.sentOfFront += result.bytes;
    if (connection.state == Connection::State::answering) connection.deadline = Clock::now() + limits_.sendStall;
    if (connection.sentOfFront == (piece.file ? piece.length : piece.bytes.size())) {
      connection.out.pop_front();
      connection.sentOfFront = 0;
    }
  }
  if (connection.state == Connection::State::writing) {
    finishAnswer(connection);
  } else if (connection.state == Connection::State::answering) {
    // More comes with a wake-up; the end may have been taken already.
    if (connection.after) {
      finishWorkerAnswer(connection);
    } else {
      connection.deadline = kNever;  // the worker is still making the answer
    }
  }
}

// A worker's answer the socket has taken nothing of for sendStall: the
// client may still be reading what the two kernels hold, which can take
// far longer than the limit for a client that reads slowly. It has taken
// something when the socket holds less for it than when it last stopped
// taking more; then the wait starts again.
bool HttpServer::stillTaking(Connection& connection, Clock::time_point now) {
  if (connection.state != Connection::State::answering || connection.out.empty() || !connection.heldForClient) {
    return false;
  }
  std::optional<size_t> held = platform::heldForPeer(connection.fd.get());
  if (!held || *held >= *connection.heldForClient) return false;
  connection.heldForClient = held;
  connection.deadline = now + limits_.sendStall;
  return true;
}

// Takes what the worker has handed over since, and sends it.
void HttpServer::pull(Connection& connection) {
  std::vector<AnswerBuffer::Piece> pieces;
  connection.after = connection.buffer->take(pieces);
  if (!pieces.empty()) {
    if (connection.out.empty()) connection.deadline = Clock::now() + limits_.sendStall;
    for (AnswerBuffer::Piece& piece : pieces) connection.out.push_back(std::move(piece));
    send(connection);
    return;
  }
  if (!connection.out.empty()) return;
  if (connection.after) {
    finishWorkerAnswer(connection);
    if (connection.state == Connection::State::reading) advance(connection);
  }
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

void HttpServer::finishWorkerAnswer(Connection& connection) {
  const After after = *connection.after;
  connection.buffer.reset();
  connection.after.reset();
  if (after == After::close) {
    close(connection);
    return;
  }
  connection.closeAfter = after == After::linger;
  connection.lingerAfter = after == After::linger;
  finishAnswer(connection);
}

void HttpServer::handOff(Connection& connection, const HttpRequest& request,
                         std::function<void(ResponseStream&)> work, bool close, bool linger) {
  auto buffer = std::make_shared<AnswerBuffer>([this] { wakeup_.signal(); });
  const bool headOnly = request.method == "HEAD";
  const bool posted = pool_->post([buffer, headOnly, close, linger, work = std::move(work)] {
    if (!buffer->begin()) return;  // its connection gave way while it waited
    ResponseStream stream(*buffer, headOnly);
    bool answered = false;
    try {
      work(stream);
      answered = stream.answered();
    } catch (...) {
      // The connection cannot tell the client anything more.
    }
    if (!answered || stream.mustClose()) {
      buffer->finish(After::close);
    } else if (close) {
      buffer->finish(linger ? After::linger : After::close);
    } else {
      buffer->finish(After::reuse);
    }
  });
  if (!posted) {
    HttpResponse response = handler_.busy();
    response.closeAfter = true;
    answer(connection, serializeResponse(response, headOnly), true, linger);
    return;
  }
  connection.state = Connection::State::answering;
  connection.buffer = std::move(buffer);
  connection.after.reset();
  connection.out.clear();
  connection.deadline = kNever;
}

}  // namespace orvalise::bridge
