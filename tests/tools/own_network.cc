// orvalise-test-own-network PROGRAM [ARGUMENT...]
//
// Runs PROGRAM in a network namespace of its own, with its loopback up, when
// the system allows that (as root, as CI runs). The bridge's port and the
// test web app's port lie inside Linux's range of ephemeral ports, so any
// connection elsewhere on the machine (or a bridge a developer has running)
// could hold them at the moment a test binds them; in a namespace of its own
// a test is alone with its ports. Where a namespace cannot be had, PROGRAM
// runs as it is, sharing the machine's network.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  if (::unshare(CLONE_NEWNET) == 0) {
    if (!bringLoopbackUp()) {
      std::fprintf(stderr, "%s: could not bring up the loopback: %s\n", argv[0], std::strerror(errno));
      return 1;
    }
  } else if (errno != EPERM && errno != EINVAL && errno != ENOSPC) {
    std::fprintf(stderr, "%s: unshare: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: could not run %s: %s\n", argv[0], argv[1], std::strerror(errno));
  return 127;
}
