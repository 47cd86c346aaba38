#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/failure.h"
#include "platform/net/loopback_socket.h"

namespace orvalise::platform {
namespace {

#if defined(__APPLE__)
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on every socket instead
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// macOS has neither SOCK_CLOEXEC nor accept4, so the flags are set afterwards
// on both systems.
bool makeNonBlockingAndPrivate(int fd) {
  // The current flags are read first so that O_NONBLOCK is added to them, not put in their place.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
#if defined(__APPLE__)
  int yes = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes) != 0) return false;
#endif
  return true;
}

}  // namespace

UniqueFd listenOnLoopback(int port, int backlog) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd || !makeNonBlockingAndPrivate(fd.get())) throw PlatformError("Could not listen on", where, errno);
  // Has to be set before bind to count; it lets a restarted server take its port again while old
  // connections sit in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    throw PlatformError("Could not listen on", where, errno);
  }
  return fd;
}

int localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw PlatformError("Could not read the address of", "socket " + std::to_string(fd), errno);
  }
  // The port is stored in network byte order: 8080 (0x1F90) read unconverted on a little-endian
  // machine would come out as 36895 (0x901F).
  return ntohs(address.sin_port);
}

std::optional<ConnectionEnds> connectionEnds(int fd) {
  ConnectionEnds ends{};
  socklen_t length = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0) {
    throw PlatformError("Could not read the address of", "socket " + std::to_string(fd), errno);
  }
  length = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0) {
    // Gone already: ENOTCONN on Linux; macOS answers EINVAL for a socket a
    // reset has shut down, and ECONNRESET is a reset reported as such.
    if (errno == ENOTCONN || errno == EINVAL || errno == ECONNRESET) return std::nullopt;
    throw PlatformError("Could not read the peer's address of", "socket " + std::to_string(fd), errno);
  }
  if (ends.local.sin_family != AF_INET || ends.peer.sin_family != AF_INET) {
    throw PlatformError("Could not read the addresses of", "socket " + std::to_string(fd), EAFNOSUPPORT);
  }
  return ends;
}

UniqueFd acceptConnection(int listener, int& error) {
  error = 0;
  for (;;) {
    UniqueFd fd(::accept(listener, nullptr, nullptr));
    if (fd) {
      int yes = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      if (!makeNonBlockingAndPrivate(fd.get())) return {};
      return fd;
    }
    if (errno == EINTR) continue;
    // In these cases the connection can stay queued and the listener readable, so polling again at
    // once would spin.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) error = errno;
    return {};
  }
}

IoResult receiveSome(int fd, char* into, size_t capacity) {
  for (;;) {
    ssize_t got = ::recv(fd, into, capacity, 0);
    if (got > 0) return {IoStatus::progressed, static_cast<size_t>(got)};
    // A capacity of 0 would also end up here, so callers must offer room for at least one byte.
    if (got == 0) return {IoStatus::peerClosed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock};
    if (errno == ECONNRESET) return {IoStatus::peerClosed};
    return {IoStatus::failed, 0, errno};
  }
}

IoResult sendSome(int fd, const char* bytes, size_t count) {
  for (;;) {
    ssize_t put = ::send(fd, bytes, count, kSendFlags);
    if (put >= 0) return {IoStatus::progressed, static_cast<size_t>(put)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock};
    if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::peerClosed};
    return {IoStatus::failed, 0, errno};
  }
}

bool sendAll(int fd, const char* bytes, size_t count, std::chrono::milliseconds stall) {
  while (count > 0) {
    IoResult result = sendSome(fd, bytes, count);
    if (result.status == IoStatus::progressed) {
      bytes += result.bytes;
      count -= result.bytes;
      continue;
    }
    if (result.status != IoStatus::wouldBlock) return false;
    // Each wait gets the whole stall anew: at 5000 ms, a socket that turns writable every 4000 ms
    // keeps going.
    std::vector<pollfd> entry{{fd, POLLOUT, 0}};
    waitForEvents(entry, static_cast<int>(stall.count()));
    // An error or hang-up also sets revents; the next sendSome then reports it.
    if (entry[0].revents == 0) return false;  // the peer took nothing for the whole stall
  }
  return true;
}

void waitForEvents(std::vector<pollfd>& entries, int timeoutMilliseconds) {
  for (pollfd& entry : entries) entry.revents = 0;
  // A timeout returns 0 and leaves every revents at 0, which sendAll relies on. A retry after a
  // signal starts the full timeout again.
  while (::poll(entries.data(), static_cast<nfds_t>(entries.size()), timeoutMilliseconds) < 0) {
    if (errno != EINTR) throw PlatformError("Could not wait for", "connections", errno);
  }
}

void shutdownConnection(int fd) { ::shutdown(fd, SHUT_RDWR); }

void shutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

Wakeup::Wakeup() {
  int ends[2];
  if (::pipe(ends) != 0) throw PlatformError("Could not create", "wake-up pipe", errno);
  // Both ends are owned before anything else can throw, so a failure below closes them.
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
  for (int fd : ends) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      throw PlatformError("Could not set up", "wake-up pipe", errno);
    }
  }
}

void Wakeup::signal() {
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  char byte = 1;
  while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void Wakeup::drain() {
  char buffer[256];
  // Reads until the pipe is empty, so many signals become one wake-up: 300 pending bytes go as
  // 256, then 44, then EAGAIN ends the loop. Without O_NONBLOCK the last read would hang.
  while (::read(read_.get(), buffer, sizeof buffer) > 0) {
  }
}

}  // namespace orvalise::platform
