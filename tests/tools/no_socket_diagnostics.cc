// Preloaded into the bridge (LD_PRELOAD), refuses every netlink socket with
// EACCES, as a sandbox or a kernel without socket diagnostics would: the
// bridge then cannot ask who is at the other end of a connection. With
// ORVALISE_TEST_SOCKET_DIAGNOSTICS_ERROR set to an errno value, it lets the
// sockets be and turns every answer read from one into the kernel's error
// message with that value instead, as ENOENT says that the socket asked for
// is gone. Only this test tool reads the variable.

#include <dlfcn.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int answeredError() {
  const char* text = std::getenv("ORVALISE_TEST_SOCKET_DIAGNOSTICS_ERROR");
  return text ? std::atoi(text) : 0;
}

bool isNetlink(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_NETLINK;
}

// The answer of `got` bytes in `buffer`, replaced by an error message for
// the same request.
ssize_t asError(int fd, void* buffer, size_t capacity, ssize_t got) {
  const int error = answeredError();
  struct {
    nlmsghdr header;
    nlmsgerr error;
  } message{};
  if (error == 0 || got < static_cast<ssize_t>(sizeof(nlmsghdr)) || capacity < sizeof message || !isNetlink(fd)) {
    return got;
  }
  nlmsghdr answered;
  std::memcpy(&answered, buffer, sizeof answered);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = NLMSG_ERROR;
  message.header.nlmsg_seq = answered.nlmsg_seq;
  message.header.nlmsg_pid = answered.nlmsg_pid;
  message.error.error = -error;
  std::memcpy(buffer, &message, sizeof message);
  return static_cast<ssize_t>(sizeof message);
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static Socket next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_NETLINK && answeredError() == 0) {
    errno = EACCES;
    return -1;
  }
  return next(domain, type, protocol);
}

extern "C" ssize_t recvfrom(int fd, void* buffer, size_t capacity, int flags, sockaddr* from, socklen_t* fromLength) {
  using Receive = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static Receive next = reinterpret_cast<Receive>(::dlsym(RTLD_NEXT, "recvfrom"));
  return asError(fd, buffer, capacity, next(fd, buffer, capacity, flags, from, fromLength));
}

extern "C" ssize_t recv(int fd, void* buffer, size_t capacity, int flags) {
  using Receive = ssize_t (*)(int, void*, size_t, int);
  static Receive next = reinterpret_cast<Receive>(::dlsym(RTLD_NEXT, "recv"));
  return asError(fd, buffer, capacity, next(fd, buffer, capacity, flags));
}
