#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/read_only_file.h"

namespace orvalise::bridge {

// The connection failed while an answer was going out: the client went away,
// stopped reading, or the server is stopping. Nothing more can be said on it.
class ConnectionLost : public Failure {
 public:
  ConnectionLost() : Failure("The connection was lost while answering.") {}
};

// What a worker hands the serving thread for one connection: the bytes of an
// answer and the files that follow them, in order. Only the serving thread
// touches the connection, so a client that reads slowly or not at all holds
// memory up to the bound and a connection, and a worker only while it waits
// for room, which has a deadline.
class AnswerBuffer {
 public:
  // Bytes, or a part of a file sent straight from the file.
  struct Piece {
    std::string bytes;
    std::shared_ptr<const platform::ReadOnlyFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  // How the connection goes on once the answer is out.
  enum class After { reuse, linger, close };

  // `wake` tells the serving thread there is something to take.
  AnswerBuffer(size_t capacity, std::chrono::milliseconds wait, std::function<void()> wake);
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  // On the worker. False when the connection was given up while the work was
  // still queued: the work is not done at all.
  bool begin();
  // Adds bytes. With `wait`, first waits while the bytes held are at the
  // bound, until the serving thread has sent some; throws ConnectionLost when
  // the connection is gone or no room came within the wait.
  void put(std::string bytes, bool wait);
  void putFile(std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t offset, uint64_t length);
  // Nothing more comes.
  void finish(After after);

  // On the serving thread. Moves what was put since the last call to `into`;
  // the outcome once the worker has finished.
  std::optional<After> take(std::vector<Piece>& into);
  // Bytes taken earlier went out: room for the worker.
  void sent(size_t bytes);
  // The connection is gone: a waiting worker stops waiting.
  void abandon();
  // Gives the connection up only when its work has not begun; true then.
  bool abandonIfQueued();

 private:
  void throwIfLost() const;

  const size_t capacity_;
  const std::chrono::milliseconds wait_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<Piece> pieces_;
  size_t held_ = 0;  // bytes put and not yet sent
  bool begun_ = false;
  bool lost_ = false;
  std::optional<After> after_;
};

}  // namespace orvalise::bridge
