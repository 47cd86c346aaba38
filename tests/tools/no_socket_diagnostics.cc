// Preloaded into the bridge (LD_PRELOAD), refuses every netlink socket with
// EACCES, as a sandbox or a kernel without socket diagnostics would: the
// bridge then cannot ask who is at the other end of a connection.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static Socket next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_NETLINK) {
    errno = EACCES;
    return -1;
  }
  return next(domain, type, protocol);
}
