#pragma once

#include <any>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/loopback_socket.h"
#include "platform/unique_fd.h"

namespace orvalise::bridge {

// One thread that opens accepted connections whose opening may be slow (the
// peer's owner looked for among every process of the user), so that the
// serving thread never waits for it: the connection stays parked here, unread,
// until its note is ready, and a flood of connections costs only those
// connections. A bounded number wait; beyond that a connection is given back
// at once.
class OpeningLane {
 public:
  // Makes a connection's note; a failure that escapes costs the connection.
  using Open = std::function<std::any(int socket)>;

  struct Opened {
    platform::UniqueFd socket;
    std::any note;
  };

  // `wakeup` is signalled whenever a connection is ready to be collected.
  OpeningLane(Open open, size_t maximumWaiting, platform::Wakeup& wakeup);
  // Closes what still waits and waits for the opening under way.
  ~OpeningLane();
  OpeningLane(const OpeningLane&) = delete;
  OpeningLane& operator=(const OpeningLane&) = delete;

  // Takes the connection and gives back nothing, or gives it back untouched
  // when as many connections as allowed wait already.
  platform::UniqueFd post(platform::UniqueFd socket);

  // The connections opened since the last call, in the order they came.
  std::vector<Opened> collect();

 private:
  void run();

  Open open_;
  size_t maximumWaiting_;
  platform::Wakeup& wakeup_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<platform::UniqueFd> queue_;
  size_t opening_ = 0;  // taken from the queue, not yet collected
  std::vector<Opened> done_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace orvalise::bridge
