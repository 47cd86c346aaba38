/*
 * Tasks pass from post through one locked queue to the threads, which run them outside the lock.
 * Shutdown sets stopping, takes the queue away and waits for alive to reach zero before joining. A
 * thread looks at stopping only between tasks, so a running task is never interrupted.
 */
#include "bridge/http/worker_pool.h"

namespace orvalise::bridge {

WorkerPool::WorkerPool(size_t threads, size_t maximumWaiting) : shared_(std::make_shared<Shared>()) {
  // Set before any thread starts, since each takes one off when it ends.
  shared_->alive = threads;
  shared_->maximumWaiting = maximumWaiting;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([shared = shared_] { work(shared); });
}

WorkerPool::~WorkerPool() {
  if (shutdown(std::chrono::hours(24))) return;
  // Destroying a joinable std::thread terminates the process, so threads that outlast the wait are
  // detached.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
}

bool WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping || shared_->queue.size() >= shared_->maximumWaiting) return false;
    shared_->queue.push_back(std::move(task));
  }
  shared_->wake.notify_one();
  return true;
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->stopping) break;
    std::function<void()> task = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->running;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks answer their own failures; one that escapes must not end the
      // whole process.
    }
    task = nullptr;  // what the task held goes before the pool hears it ended
    lock.lock();
    --shared->running;
  }
  --shared->alive;
  shared->idle.notify_all();
}

bool WorkerPool::shutdown(std::chrono::milliseconds grace) {
  // Dropped tasks are destroyed after the lock is released: a destructor that called post under it
  // would deadlock.
  std::deque<std::function<void()>> dropped;
  bool ended;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
    shared_->wake.notify_all();
    ended = shared_->idle.wait_for(lock, grace, [&] { return shared_->alive == 0; });
  }
  dropped.clear();
  if (!ended) return false;
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  return true;
}

}  // namespace orvalise::bridge
