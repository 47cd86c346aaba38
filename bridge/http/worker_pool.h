#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalise::bridge {

// A fixed number of threads that run posted tasks in order of posting, with
// a bounded number of tasks waiting for them.
class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t maximumWaiting);
  // Drops what is still queued and waits for the running tasks.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the task was not taken: as many tasks as allowed are waiting
  // already, or the pool is stopping.
  bool post(std::function<void()> task);

  // Drops the queued tasks and waits at most `grace` for the running ones.
  // True when every thread has ended; false leaves the rest running, and the
  // caller must then end the process without destroying what they use.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    size_t maximumWaiting = 0;
    size_t running = 0;
    size_t alive = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Shared>& shared);

  // Shared with the threads, so that a thread left running never reaches
  // freed memory of the pool itself.
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace orvalise::bridge
