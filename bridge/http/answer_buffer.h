#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/read_only_file.h"

namespace orvalise::bridge {

// What a worker hands the serving thread for one connection: the bytes of an
// answer and the file that follows them, in order. Only the serving thread
// touches the connection, and a worker hands over only what is finished, so
// a client that reads slowly or not at all holds its connection and never a
// worker.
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
  explicit AnswerBuffer(std::function<void()> wake);
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  // On the worker. False when the connection was given up while the work was
  // still queued: the work is not done at all.
  bool begin();
  // Adds bytes, or a part of a file. Never waits; once the connection is
  // gone, nothing more is kept.
  void put(std::string bytes);
  void putFile(std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t offset, uint64_t length);
  // Nothing more comes.
  void finish(After after);
  // Set before anything is put: the answer goes on only while `allowed`
  // says so, asked on the serving thread before every step of sending.
  void sendOnlyWhile(std::function<bool()> allowed);

  // On the serving thread. Moves what was put since the last call to `into`;
  // the outcome once the worker has finished.
  std::optional<After> take(std::vector<Piece>& into);
  // The connection is gone; what it was not yet given comes back, to be let
  // go of by the caller.
  std::vector<Piece> abandon();
  // Gives the connection up only when its work has not begun; true then.
  bool abandonIfQueued();
  // What sendOnlyWhile set; nothing when it was not.
  std::function<bool()> permit();

 private:
  void add(Piece piece);

  const std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Piece> pieces_;
  bool begun_ = false;
  bool lost_ = false;
  std::optional<After> after_;
  std::function<bool()> permit_;
};

}  // namespace orvalise::bridge
