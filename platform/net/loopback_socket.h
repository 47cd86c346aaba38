#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// TCP on the loopback address for a local server. Every descriptor made here
// is non-blocking and close-on-exec, and writing to a connection the peer has
// closed reports an error instead of raising SIGPIPE.

// Listens on 127.0.0.1:port. Only SO_REUSEADDR is set, never SO_REUSEPORT, so
// no second process can bind the same port and take connections meant for
// this one. Throws PlatformError "Could not listen on "127.0.0.1:port": …".
UniqueFd listenOnLoopback(int port, int backlog);

// The port a listening socket is bound to (for a port 0 chosen by the
// system); throws PlatformError.
int localPort(int fd);

// The two ends of an IPv4 connection: this one's address and port, and the
// peer's. Nothing when the peer has gone already (reset or closed); throws
// PlatformError when they cannot be read or are not IPv4.
struct ConnectionEnds {
  sockaddr_in local;
  sockaddr_in peer;
};
std::optional<ConnectionEnds> connectionEnds(int fd);

// One pending connection, with Nagle's algorithm off (a response head and its
// body go out in separate writes). An empty descriptor when none is pending
// or the connection was aborted before it was taken; `error` then holds the
// errno of a failure worth backing off from (out of descriptors), else 0.
UniqueFd acceptConnection(int listener, int& error);

enum class IoStatus { progressed, wouldBlock, peerClosed, failed };

struct IoResult {
  IoStatus status;
  size_t bytes = 0;  // moved when progressed
  int error = 0;     // errno when failed
};

IoResult receiveSome(int fd, char* into, size_t capacity);
IoResult sendSome(int fd, const char* bytes, size_t count);

// Sends everything, waiting while the peer's window is full; fails when the
// peer has taken nothing for `stall`. True when all of it went out.
bool sendAll(int fd, const char* bytes, size_t count, std::chrono::milliseconds stall);

// poll(2) over the entries, retried on EINTR; a negative timeout waits for
// ever.
void waitForEvents(std::vector<pollfd>& entries, int timeoutMilliseconds);

// Ends both directions at once, so that a thread blocked on the connection
// wakes up; the descriptor stays open for its owner to close.
void shutdownConnection(int fd);

// Ends our direction only, for a lingering close: the peer reads our answer
// to the end before it sees the connection go.
void shutdownSending(int fd);

// Wakes a thread waiting in waitForEvents from any other thread.
class Wakeup {
 public:
  Wakeup();
  int fd() const { return read_.get(); }
  void signal();
  void drain();

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace orvalise::platform
