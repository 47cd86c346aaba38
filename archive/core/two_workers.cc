#include "archive/core/two_workers.h"

#include <atomic>
#include <thread>

namespace orvalise::archive {

std::vector<std::exception_ptr> runOnTwoThreads(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::exception_ptr> failures(tasks.size());
  std::atomic<size_t> next{0};
  // Each slot is written by exactly one worker, and join() publishes it.
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      try {
        tasks[i]();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  if (tasks.size() <= 1) {
    work();
    return failures;
  }
  std::thread helper(work);
  work();
  helper.join();
  return failures;
}

}  // namespace orvalise::archive
