#include "bridge/http/opening_lane.h"

namespace orvalise::bridge {

OpeningLane::OpeningLane(Open open, size_t maximumWaiting, platform::Wakeup& wakeup)
    : open_(std::move(open)), maximumWaiting_(maximumWaiting), wakeup_(wakeup), thread_([this] { run(); }) {}

OpeningLane::~OpeningLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  thread_.join();
}

platform::UniqueFd OpeningLane::post(platform::UniqueFd socket) {
  {
    std::lock_guard lock(mutex_);
    // Everything not yet collected counts, also what is being opened and
    // what is ready: the serving thread holds none of it yet.
    if (stopping_ || queue_.size() + opening_ + done_.size() >= maximumWaiting_) return socket;
    queue_.push_back(std::move(socket));
  }
  posted_.notify_one();
  return {};
}

std::vector<OpeningLane::Opened> OpeningLane::collect() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void OpeningLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    platform::UniqueFd socket = std::move(queue_.front());
    queue_.pop_front();
    ++opening_;
    lock.unlock();
    Opened opened{std::move(socket), {}};
    bool failed = false;
    try {
      opened.note = open_(opened.socket.get());
    } catch (...) {
      failed = true;
    }
    if (failed) opened.socket = platform::UniqueFd();
    lock.lock();
    --opening_;
    if (!failed) done_.push_back(std::move(opened));
    lock.unlock();
    if (!failed) wakeup_.signal();
    lock.lock();
  }
}

}  // namespace orvalise::bridge
