// Preloaded into a program under test (LD_PRELOAD), makes every read of a
// regular file and every in-kernel file copy take at least the milliseconds
// in ORVALISE_TEST_READ_DELAY_MS: a slow disk, so that work on a few
// megabytes lasts long enough to be watched. With ORVALISE_TEST_SLOW_PATH,
// every open of a path that starts with it first waits the milliseconds in
// ORVALISE_TEST_OPEN_DELAY_MS: a directory the system answers for slowly, as
// a Mac does while it asks the user whether a program may read another app's
// data. Only this test tool reads the variables.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

long millisecondsIn(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? std::atol(text) : 0L;
}

void pauseFor(long milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

void delayIfRegular(int fd) {
  static const long milliseconds = millisecondsIn("ORVALISE_TEST_READ_DELAY_MS");
  struct stat status;
  if (milliseconds <= 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  pauseFor(milliseconds);
}

void delayIfSlowPath(const char* path) {
  static const char* const prefix = std::getenv("ORVALISE_TEST_SLOW_PATH");
  static const long milliseconds = millisecondsIn("ORVALISE_TEST_OPEN_DELAY_MS");
  if (!prefix || !path || milliseconds <= 0 || std::strncmp(path, prefix, std::strlen(prefix)) != 0) return;
  pauseFor(milliseconds);
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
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

namespace {

using Open = int (*)(const char*, int, ...);

int delayedOpen(Open next, const char* path, int flags, mode_t mode) {
  delayIfSlowPath(path);
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return delayedOpen(next, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return delayedOpen(next, path, flags, mode);
}
