// What the bridge's check of who owns a connection costs per connection: over
// a real loopback socket, the time to connect and accept a connection (the
// baseline every connection pays anyway) against the time of the owner
// lookup the bridge then makes, each the median of the same number of
// rounds, measured alternately in the same run.
//
// Two cases, both with `processes` idle processes of this user alive, each
// holding `sockets` TCP sockets (what a lookup that looks through the user's
// processes has to go through):
// - best: the peer is a socket of this process;
// - worst: the peer is among none of the user's processes (its program
//   closed its end, which the system keeps until the close is acknowledged),
//   so a lookup through the user's processes goes through all of them for
//   nothing, as it does for every connection of another user.
//
//   orvalise-bench-peer-lookup [rounds] [processes] [sockets]

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/net/loopback_socket.h"
#include "platform/net/peer_owner.h"
#include "tests/support/loopback_http.h"

using Clock = std::chrono::steady_clock;

namespace {

using namespace orvalise;

double microseconds(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Idle processes of this user, each holding its sockets until the parent
// ends them.
class IdleProcesses {
 public:
  IdleProcesses(int count, int sockets) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child < 0) break;
      if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        for (int s = 0; s < sockets; ++s) {
          if (::socket(AF_INET, SOCK_STREAM, 0) < 0) ::_exit(2);
        }
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        while (::read(hold[0], &byte, 1) > 0) {
        }
        ::_exit(0);
      }
      children_.push_back(child);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (::read(ready[0], &byte, 1) == 1) ++ready_;
    }
    ::close(ready[0]);
  }
  ~IdleProcesses() {
    if (hold_ >= 0) ::close(hold_);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  int ready() const { return ready_; }

 private:
  std::vector<pid_t> children_;
  int hold_ = -1;
  int ready_ = 0;
};

struct Figures {
  double connect = 0;
  double lookup = 0;
  int own = 0;
};

// `gone`: the client closes its end before the lookup, and waits until the
// server's end has seen it.
bool measure(int listener, int port, int rounds, bool gone, Figures& figures) {
  std::vector<double> connecting, looking;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    platform::UniqueFd client = testing::connectIPv4(INADDR_LOOPBACK, port, std::chrono::seconds(5));
    pollfd entry{listener, POLLIN, 0};
    ::poll(&entry, 1, 5000);
    int error = 0;
    platform::UniqueFd connection = platform::acceptConnection(listener, error);
    const Clock::time_point accepted = Clock::now();
    if (!client || !connection) {
      std::fprintf(stderr, "no connection in round %d\n", round);
      return false;
    }
    if (gone) {
      client = platform::UniqueFd();
      pollfd end{connection.get(), POLLIN, 0};
      ::poll(&end, 1, 5000);
    }
    const Clock::time_point asking = Clock::now();
    figures.own += platform::peerOwner(connection.get()) == platform::PeerOwner::thisUser;
    const Clock::time_point looked = Clock::now();
    connecting.push_back(microseconds(accepted - start));
    looking.push_back(microseconds(looked - asking));
  }
  figures.connect = median(connecting);
  figures.lookup = median(looking);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int processes = argc > 2 ? std::atoi(argv[2]) : 100;
  const int sockets = argc > 3 ? std::atoi(argv[3]) : 100;
  if (rounds <= 0 || processes < 0 || sockets < 0) {
    std::fprintf(stderr, "usage: orvalise-bench-peer-lookup [rounds] [processes] [sockets]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  IdleProcesses idle(processes, sockets);
  if (idle.ready() != processes) {
    std::fprintf(stderr, "only %d of %d idle processes started\n", idle.ready(), processes);
    return 1;
  }
  platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
  const int port = platform::localPort(listener.get());
  Figures best, worst;
  if (!measure(listener.get(), port, rounds, false, best) || !measure(listener.get(), port, rounds, true, worst)) {
    return 1;
  }
  if (best.own != rounds) {
    std::fprintf(stderr, "the lookup found another user in %d of %d rounds\n", rounds - best.own, rounds);
    return 1;
  }
  std::printf("%d idle processes of this user holding %d sockets each\n", processes, sockets);
  std::printf("best case, %d connections of this process: connect and accept %.1f us, owner lookup %.1f us "
              "(medians): the lookup adds %.2f x\n",
              rounds, best.connect, best.lookup, best.lookup / best.connect);
  // Linux's kernel still knows the closed end's owner (its answer is
  // this user's); the lookup through processes finds nobody.
  std::printf("worst case, %d connections whose peer is no process of this user's: owner lookup %.1f us (median), "
              "%.2f x connect and accept; %d answered as this user's\n",
              rounds, worst.lookup, worst.lookup / worst.connect, worst.own);
  return 0;
}
