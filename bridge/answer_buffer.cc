/*
 * Passes the pieces of one answer from a worker to the serving thread under one mutex. The worker
 * calls begin, then put and putFile, then finish; the serving thread takes the pieces, reports
 * progress with sent and may abandon the connection. lost_ is never cleared, so once it is set,
 * putting anything more throws.
 */
#include "bridge/answer_buffer.h"

namespace orvalise::bridge {

AnswerBuffer::AnswerBuffer(size_t capacity, std::chrono::milliseconds wait, std::function<void()> wake)
    : capacity_(capacity), wait_(wait), wake_(std::move(wake)) {}

bool AnswerBuffer::begin() {
  std::lock_guard lock(mutex_);
  if (lost_) return false;
  begun_ = true;
  return true;
}

void AnswerBuffer::throwIfLost() const {
  if (lost_) throw ConnectionLost();
}

void AnswerBuffer::put(std::string bytes, bool wait) {
  if (bytes.empty()) return;
  bool wasEmpty;
  {
    std::unique_lock lock(mutex_);
    // The bound is tested before adding, so held_ can pass it: with a capacity of 100 and 99 held,
    // a piece of 50 is accepted and 149 are held.
    if (wait && !room_.wait_for(lock, wait_, [&] { return lost_ || held_ < capacity_; })) {
      // The client took nothing for the whole wait: the answer is given up
      // and the connection with it.
      lost_ = true;
    }
    throwIfLost();
    wasEmpty = pieces_.empty();
    held_ += bytes.size();
    pieces_.push_back(Piece{std::move(bytes), nullptr, 0, 0});
  }
  if (wasEmpty) wake_();
}

void AnswerBuffer::putFile(std::shared_ptr<const platform::ReadOnlyFile> file, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    throwIfLost();
    wasEmpty = pieces_.empty();
    pieces_.push_back(Piece{std::string(), std::move(file), offset, length});
  }
  if (wasEmpty) wake_();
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

void AnswerBuffer::sent(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // File lengths are not counted in held_, so the subtraction stops at zero instead of wrapping.
    held_ -= std::min(bytes, held_);
  }
  room_.notify_all();
}

void AnswerBuffer::abandon() {
  {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }
  room_.notify_all();
}

bool AnswerBuffer::abandonIfQueued() {
  // begin decides under the same mutex: whichever of the two comes first makes the other return
  // false.
  std::lock_guard lock(mutex_);
  if (begun_) return false;
  lost_ = true;
  return true;
}

}  // namespace orvalise::bridge
