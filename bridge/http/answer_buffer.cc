#include "bridge/http/answer_buffer.h"

namespace orvalise::bridge {

AnswerBuffer::AnswerBuffer(std::function<void()> wake) : wake_(std::move(wake)) {}

bool AnswerBuffer::begin() {
  std::lock_guard lock(mutex_);
  if (lost_) return false;
  begun_ = true;
  return true;
}

void AnswerBuffer::add(Piece piece) {
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    wasEmpty = pieces_.empty();
    pieces_.push_back(std::move(piece));
  }
  // Only the first piece wakes, since take empties the whole list: three puts before one take
  // signal once. The call comes after the lock is released.
  if (wasEmpty) wake_();
}

void AnswerBuffer::put(std::string bytes) {
  if (!bytes.empty()) add(Piece{std::move(bytes), nullptr, 0, 0});
}

void AnswerBuffer::putFile(std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t offset, uint64_t length) {
  if (length != 0) add(Piece{std::string(), std::move(file), offset, length});
}

void AnswerBuffer::sendOnlyWhile(std::function<bool()> allowed) {
  std::lock_guard lock(mutex_);
  permit_ = std::move(allowed);
}

std::function<bool()> AnswerBuffer::permit() {
  std::lock_guard lock(mutex_);
  return permit_;
}

void AnswerBuffer::finish(After after) {
  {
    std::lock_guard lock(mutex_);
    after_ = after;
  }
  wake_();
}

std::optional<AnswerBuffer::After> AnswerBuffer::take(std::vector<Piece>& into) {
  std::lock_guard lock(mutex_);
  for (Piece& piece : pieces_) into.push_back(std::move(piece));
  pieces_.clear();
  return after_;
}

std::vector<AnswerBuffer::Piece> AnswerBuffer::abandon() {
  std::lock_guard lock(mutex_);
  lost_ = true;
  return std::exchange(pieces_, {});
}

bool AnswerBuffer::abandonIfQueued() {
  std::lock_guard lock(mutex_);
  // The same mutex guards begin, so either the work starts or the connection is given up, not
  // both.
  if (begun_) return false;
  lost_ = true;
  return true;
}

}  // namespace orvalise::bridge
