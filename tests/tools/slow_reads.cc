// Preloaded into a program under test (LD_PRELOAD), makes every read of a
// regular file and every in-kernel file copy take at least the milliseconds
// in ORVALISE_TEST_READ_DELAY_MS: a slow disk, so that work on a few
// megabytes lasts long enough to be watched. Only this test tool reads the
// variable.

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void delayIfRegular(int fd) {
  static const long milliseconds = [] {
    const char* text = std::getenv("ORVALISE_TEST_READ_DELAY_MS");
    return text ? std::atol(text) : 0L;
  }();
  struct stat status;
  if (milliseconds <= 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read next = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
  delayIfRegular(fd);
  return next(fd, buffer, count);
}

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                                   unsigned int flags) {
  using Copy = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
  static Copy next = reinterpret_cast<Copy>(::dlsym(RTLD_NEXT, "copy_file_range"));
  delayIfRegular(in);
  return next(in, inOffset, out, outOffset, length, flags);
}
