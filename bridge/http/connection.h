#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "bridge/http/answer_buffer.h"
#include "bridge/http/http_request.h"
#include "bridge/http/release_lane.h"
#include "bridge/http/request_handler.h"
#include "bridge/http/server_limits.h"
#include "bridge/http/worker_pool.h"
#include "platform/net/loopback_socket.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// What every connection of one server shares with it.
struct ConnectionServices {
  RequestHandler& handler;
  const ServerLimits& limits;
  WorkerPool& pool;
  // Wakes the serving thread when a worker has handed something over.
  platform::Wakeup& wakeup;
  // Takes the files a connection is done with.
  ReleaseLane& releases;
};

// One client's connection through its life: waiting for a request head,
// answered at once or by a worker, the answer sent without ever blocking,
// then the next request, a lingering close or the close. Only the serving
// thread touches it; a worker reaches it only through its AnswerBuffer.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // writing: an answer of the serving thread's own; answering: one a worker
  // gives, from the moment its request waits for a worker.
  enum class State { reading, writing, answering, lingering, closed };

  // `note` is what the handler said of the connection when it opened.
  Connection(platform::UniqueFd socket, std::any note, ConnectionServices services);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  State state() const { return state_; }
  int fd() const { return fd_.get(); }
  // The poll events it waits for.
  short events() const;
  // When it is due to end unless something happens first.
  Clock::time_point deadline() const { return deadline_; }
  // When it began to wait for its latest request head.
  Clock::time_point waitingSince() const { return waitingSince_; }

  // Its socket reported the events it waited for, or an error.
  void ready();
  // Takes what its worker has handed over since, and sends it.
  void pull();
  // Closes it if its deadline has passed, unless its client is still taking
  // a worker's answer.
  void expireIfDue(Clock::time_point now);
  // Its request waits for a worker that has not begun it.
  bool waitsForWorker() const;
  // Withdraws that request if no worker has begun it yet.
  bool withdrawFromQueue();
  void close();
  // Answers a connection refused as it opened, before anything of it is
  // read, and ends it.
  void refuse(const HttpResponse& response);

 private:
  void sendInterim();
  void readFrom();
  void advance();
  void answer(std::string bytes, bool close, bool linger);
  void send();
  void trySend();
  bool stillTaking(Clock::time_point now);
  void finishAnswer();
  // The answer's files go to the release lane.
  void letGoOfAnswer();
  void finishWorkerAnswer();
  void handOff(const HttpRequest& request, std::function<void(ResponseStream&)> work, bool close, bool linger);
  void waitForHead();

  ConnectionServices services_;
  platform::UniqueFd fd_;
  State state_ = State::reading;
  std::string in_;                       // received and not yet taken by a request
  std::string interim_;                  // what is left to send of a 100 Continue
  bool continued_ = false;               // the head at the start of in_ was answered 100 Continue
  std::deque<AnswerBuffer::Piece> out_;  // the answer being sent
  uint64_t sentOfFront_ = 0;
  // The last file sent from, kept open until the answer is out: the last
  // close of a large spool file frees its pages, which takes long enough to
  // hold up the answer's last bytes. It then goes to the release lane.
  std::shared_ptr<const platform::ReadOnlyFile> sentFile_;
  bool closeAfter_ = false;
  bool lingerAfter_ = false;
  size_t discarded_ = 0;
  Clock::time_point waitingSince_;
  Clock::time_point deadline_;
  std::shared_ptr<AnswerBuffer> buffer_;        // while answering
  std::optional<AnswerBuffer::After> after_;    // once the worker has finished
  std::any note_;
  // While answering: whether the worker's answer may still go out.
  std::function<bool()> permit_;
  // While answering: what the socket held for the client when it last
  // stopped taking more.
  std::optional<size_t> heldForClient_;
};

}  // namespace orvalise::bridge
