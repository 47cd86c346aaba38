#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalise::bridge {

// One thread that lets go of what the serving thread is done with when the
// last release may take long: the last close of a large spool file frees its
// pages (about 15 ms for a 324 MiB document), time in which no connection
// would be served, not even the client's next request.
class ReleaseLane {
 public:
  ReleaseLane();
  // Lets go of what is still waiting, then ends the thread.
  ~ReleaseLane();
  ReleaseLane(const ReleaseLane&) = delete;
  ReleaseLane& operator=(const ReleaseLane&) = delete;

  // Never waits for the release itself.
  void release(std::shared_ptr<const void> held);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::shared_ptr<const void>> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace orvalise::bridge
