// Preloaded into a program under test (LD_PRELOAD), damages the first file
// that the program closes after writing it and whose path ends with the text
// in ORVALISE_TEST_CORRUPT_SUFFIX: the first byte is flipped, or one byte is
// added to an empty file. It stands in for a disk or a copy routine that
// silently delivers different bytes, which the product must catch by
// verifying every copy. Only this test tool reads the variable.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> damaged{false};

bool openedForWriting(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

std::string pathOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Through a second descriptor opened by its /proc name, since the program's
// own may be write-only; the raw system call keeps this out of any other
// interposer's way.
void damage(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  int both = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, link, O_RDWR | O_CLOEXEC));
  if (both < 0) std::abort();
  unsigned char byte = 0;
  ssize_t got = ::pread(both, &byte, 1, 0);
  byte = got == 1 ? static_cast<unsigned char>(byte ^ 0x01) : 'x';
  if (got < 0 || ::pwrite(both, &byte, 1, 0) != 1) std::abort();
  ::syscall(SYS_close, both);
}

}  // namespace

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static Close next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
  const char* suffix = std::getenv("ORVALISE_TEST_CORRUPT_SUFFIX");
  if (suffix && *suffix && !damaged.load() && openedForWriting(fd)) {
    std::string path = pathOf(fd);
    if (path.ends_with(suffix) && !damaged.exchange(true)) damage(fd);
  }
  return next(fd);
}
