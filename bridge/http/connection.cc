#include "bridge/http/connection.h"

#include <poll.h>

#include <algorithm>

#include "platform/files/send_file.h"
#include "platform/net/send_queue.h"

namespace orvalise::bridge {
namespace {

using Clock = Connection::Clock;
using After = AnswerBuffer::After;

// What a lingering close reads and throws away before it gives up waiting.
constexpr size_t kMaximumDiscard = 64 * 1024;
// The most of a file one send hands the system, so that one fast reader of
// a large file does not keep the loop from the others.
constexpr size_t kFileStep = 4 << 20;
constexpr Clock::time_point kNever = Clock::time_point::max();

}  // namespace

Connection::Connection(platform::UniqueFd socket, std::any note, ConnectionServices services)
    : services_(services), fd_(std::move(socket)), note_(std::move(note)) {
  waitForHead();
}

short Connection::events() const {
  if (state_ == State::writing) return POLLOUT;
  if (state_ == State::reading && !interim_.empty()) return POLLIN | POLLOUT;
  // A connection waiting for its worker is watched for errors only: what
  // its client sends meanwhile stays where it is until the answer is out.
  if (state_ == State::answering) return out_.empty() ? 0 : POLLOUT;
  return POLLIN;
}

void Connection::ready() {
  switch (state_) {
    case State::writing: send(); break;
    case State::answering:
      if (!out_.empty()) {
        send();
      } else {
        close();  // the client went away while its answer was made
      }
      break;
    case State::reading:
      sendInterim();
      if (state_ == State::reading) readFrom();
      break;
    case State::lingering: readFrom(); break;
    case State::closed: break;
  }
}

void Connection::expireIfDue(Clock::time_point now) {
  if (now >= deadline_ && !stillTaking(now)) close();
}

bool Connection::waitsForWorker() const { return state_ == State::answering && out_.empty() && !after_; }

bool Connection::withdrawFromQueue() { return buffer_->abandonIfQueued(); }

void Connection::refuse(const HttpResponse& response) {
  // Nothing of it is read: the answer, then a lingering close, which gives
  // way first when the server is full.
  answer(serializeResponse(response, false), true, true);
}

void Connection::waitForHead() {
  continued_ = false;
  state_ = State::reading;
  waitingSince_ = Clock::now();
  deadline_ = waitingSince_ + services_.limits.headDeadline;
}

void Connection::close() {
  if (buffer_) {
    for (AnswerBuffer::Piece& piece : buffer_->abandon()) out_.push_back(std::move(piece));
  }
  buffer_.reset();
  permit_ = nullptr;
  state_ = State::closed;
  fd_ = platform::UniqueFd();
  in_.clear();
  letGoOfAnswer();
}

void Connection::letGoOfAnswer() {
  for (AnswerBuffer::Piece& piece : out_) services_.releases.release(std::move(piece.file));
  out_.clear();
  services_.releases.release(std::move(sentFile_));
}

void Connection::readFrom() {
  char buffer[16 * 1024];
  platform::IoResult result = platform::receiveSome(fd_.get(), buffer, sizeof buffer);
  if (result.status == platform::IoStatus::wouldBlock) return;
  if (result.status != platform::IoStatus::progressed) {
    close();
    return;
  }
  if (state_ == State::lingering) {
    discarded_ += result.bytes;
    if (discarded_ > kMaximumDiscard) close();
    return;
  }
  in_.append(buffer, result.bytes);
  advance();
}

// Answers every complete request already received, in order, until one has
// to wait: for the client to take an answer, or for a worker.
void Connection::advance() {
  while (state_ == State::reading && !in_.empty()) {
    HeadParse parse = parseRequestHead(in_);
    if (parse.outcome == HeadParse::Outcome::incomplete) return;
    if (parse.outcome == HeadParse::Outcome::malformed) {
      HttpResponse response = services_.handler.malformed(note_, parse.problem);
      answer(serializeResponse(response, parse.request.method == "HEAD"), true, true);
      return;
    }
    HttpRequest& request = parse.request;
    if (std::optional<size_t> length = request.readableBodyLength()) {
      // The rest of a small body arrives within the head's deadline; a
      // client that waits to be asked for it is asked once.
      if (in_.size() - parse.headBytes < *length) {
        if (request.expectsContinue() && !continued_) {
          continued_ = true;
          interim_ = kContinueAnswer;
          sendInterim();
        }
        return;
      }
      continued_ = false;
      request.body = in_.substr(parse.headBytes, *length);
      in_.erase(0, parse.headBytes + *length);
    } else {
      in_.erase(0, parse.headBytes);
    }
    // The bytes of a body not read are never read as a request: the
    // connection ends after the answer.
    const bool body = request.hasBody() && !request.body;
    const bool close = body || !request.keepAlive();
    request.connection = note_;
    Decision decision;
    try {
      decision = services_.handler.decide(request);
    } catch (...) {
      // The handler answers its own failures; one that escapes (no memory
      // left) costs this connection, never the server.
      Connection::close();
      return;
    }
    if (decision.answer) {
      decision.answer->closeAfter = decision.answer->closeAfter || close;
      answer(serializeResponse(*decision.answer, request.method == "HEAD"), decision.answer->closeAfter, body);
      continue;
    }
    handOff(request, std::move(decision.work), close, body);
  }
}

void Connection::sendInterim() {
  while (!interim_.empty()) {
    platform::IoResult result = platform::sendSome(fd_.get(), interim_.data(), interim_.size());
    if (result.status == platform::IoStatus::wouldBlock) return;
    if (result.status != platform::IoStatus::progressed) {
      close();
      return;
    }
    interim_.erase(0, result.bytes);
  }
}

void Connection::answer(std::string bytes, bool close, bool linger) {
  state_ = State::writing;
  out_.clear();
  // What is left of an interim answer goes first.
  out_.push_back(AnswerBuffer::Piece{std::move(interim_) + std::move(bytes), nullptr, 0, 0});
  interim_.clear();
  sentOfFront_ = 0;
  closeAfter_ = close;
  lingerAfter_ = linger;
  deadline_ = Clock::now() + services_.limits.writeDeadline;
  trySend();
}

// Sends what it can and then turns to the requests that arrived meanwhile.
void Connection::send() {
  trySend();
  if (state_ == State::reading) advance();
}

void Connection::trySend() {
  while (!out_.empty()) {
    // An answer whose right to be read was withdrawn ends here, short.
    if (permit_ && !permit_()) {
      close();
      return;
    }
    AnswerBuffer::Piece& piece = out_.front();
    platform::IoResult result;
    if (piece.file) {
      const uint64_t left = piece.length - sentOfFront_;
      result = platform::sendFileSome(fd_.get(), *piece.file, piece.offset + sentOfFront_,
                                      static_cast<size_t>(std::min<uint64_t>(left, kFileStep)));
    } else {
      result = platform::sendSome(fd_.get(), piece.bytes.data() + sentOfFront_, piece.bytes.size() - sentOfFront_);
    }
    // Every piece has bytes left, so a send that takes none would be tried
    // again at once, for ever. A file that ended early leaves the client
    // short: only the close can tell it so.
    if (result.status == platform::IoStatus::progressed && result.bytes == 0) result.status = platform::IoStatus::failed;
    if (result.status == platform::IoStatus::wouldBlock) {
      if (state_ == State::answering) heldForClient_ = platform::heldForPeer(fd_.get());
      return;
    }
    if (result.status != platform::IoStatus::progressed) {
      close();
      return;
    }
    sentOfFront_ += result.bytes;
    if (state_ == State::answering) deadline_ = Clock::now() + services_.limits.sendStall;
    if (sentOfFront_ == (piece.file ? piece.length : piece.bytes.size())) {
      if (piece.file) sentFile_ = std::move(piece.file);
      out_.pop_front();
      sentOfFront_ = 0;
    }
  }
  if (state_ == State::writing) {
    finishAnswer();
  } else if (state_ == State::answering) {
    // More comes with a wake-up; the end may have been taken already.
    if (after_) {
      finishWorkerAnswer();
    } else {
      deadline_ = kNever;  // the worker is still making the answer
    }
  }
}

// A worker's answer the socket has taken nothing of for sendStall: the
// client may still be reading what the two kernels hold, which can take
// far longer than the limit for a client that reads slowly. It has taken
// something when the socket holds less for it than when it last stopped
// taking more; then the wait starts again.
bool Connection::stillTaking(Clock::time_point now) {
  if (state_ != State::answering || out_.empty() || !heldForClient_) return false;
  std::optional<size_t> held = platform::heldForPeer(fd_.get());
  if (!held || *held >= *heldForClient_) return false;
  heldForClient_ = held;
  deadline_ = now + services_.limits.sendStall;
  return true;
}

void Connection::pull() {
  std::vector<AnswerBuffer::Piece> pieces;
  after_ = buffer_->take(pieces);
  if (!permit_) permit_ = buffer_->permit();
  if (!pieces.empty()) {
    // The first send that takes anything renews it; it holds alone when the
    // socket is still full of the answer before this one.
    if (out_.empty()) deadline_ = Clock::now() + services_.limits.sendStall;
    for (AnswerBuffer::Piece& piece : pieces) out_.push_back(std::move(piece));
    send();
    return;
  }
  if (!out_.empty()) return;
  if (after_) {
    finishWorkerAnswer();
    if (state_ == State::reading) advance();
  }
}

void Connection::finishAnswer() {
  letGoOfAnswer();
  if (!closeAfter_) {
    waitForHead();
    return;
  }
  if (!lingerAfter_) {
    close();
    return;
  }
  platform::shutdownSending(fd_.get());
  in_.clear();
  state_ = State::lingering;
  deadline_ = Clock::now() + services_.limits.linger;
}

void Connection::finishWorkerAnswer() {
  const After after = *after_;
  buffer_.reset();
  after_.reset();
  permit_ = nullptr;
  if (after == After::close) {
    close();
    return;
  }
  closeAfter_ = after == After::linger;
  lingerAfter_ = after == After::linger;
  finishAnswer();
}

void Connection::handOff(const HttpRequest& request, std::function<void(ResponseStream&)> work, bool close,
                         bool linger) {
  // The wake-up is the server's, which outlives every worker; the connection
  // may be gone before its worker ends.
  platform::Wakeup& wakeup = services_.wakeup;
  auto buffer = std::make_shared<AnswerBuffer>([&wakeup] { wakeup.signal(); });
  const bool headOnly = request.method == "HEAD";
  const bool growingBodies = request.minorVersion == 1;
  const bool posted = services_.pool.post([buffer, headOnly, growingBodies, close, linger, work = std::move(work)] {
    if (!buffer->begin()) return;  // its connection gave way while it waited
    ResponseStream stream(*buffer, headOnly, growingBodies);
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
    HttpResponse response = services_.handler.busy();
    response.closeAfter = true;
    answer(serializeResponse(response, headOnly), true, linger);
    return;
  }
  state_ = State::answering;
  buffer_ = std::move(buffer);
  after_.reset();
  out_.clear();
  deadline_ = kNever;
  if (!interim_.empty()) {
    out_.push_back(AnswerBuffer::Piece{std::move(interim_), nullptr, 0, 0});
    interim_.clear();
  }
}

}  // namespace orvalise::bridge
