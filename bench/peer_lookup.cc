// What the bridge's check of who owns a connection costs per connection: over
// a real loopback socket, the time to connect and accept a connection (the
// baseline every connection pays anyway) against the time of the owner
// lookup the bridge then makes on its serving thread, each the median of the
// same number of rounds, measured alternately in the same run.
//
//   orvalise-bench-peer-lookup [rounds]

#include <netinet/in.h>
#include <poll.h>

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

double microseconds(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvalise;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  platform::UniqueFd listener = platform::listenOnLoopback(0, 64);
  const int port = platform::localPort(listener.get());
  std::vector<double> connecting, looking;
  int own = 0;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    platform::UniqueFd client = testing::connectIPv4(INADDR_LOOPBACK, port, std::chrono::seconds(5));
    pollfd entry{listener.get(), POLLIN, 0};
    ::poll(&entry, 1, 5000);
    int error = 0;
    platform::UniqueFd connection = platform::acceptConnection(listener.get(), error);
    const Clock::time_point accepted = Clock::now();
    if (!client || !connection) {
      std::fprintf(stderr, "no connection in round %d\n", round);
      return 1;
    }
    own += platform::peerOwner(connection.get()) == platform::PeerOwner::thisUser;
    const Clock::time_point looked = Clock::now();
    connecting.push_back(microseconds(accepted - start));
    looking.push_back(microseconds(looked - accepted));
  }
  if (own != rounds) {
    std::fprintf(stderr, "the lookup found another user in %d of %d rounds\n", rounds - own, rounds);
    return 1;
  }
  const double connect = median(connecting), lookup = median(looking);
  std::printf("%d connections: connect and accept %.1f us, owner lookup %.1f us (medians): the lookup adds %.2f x\n",
              rounds, connect, lookup, lookup / connect);
  return 0;
}
