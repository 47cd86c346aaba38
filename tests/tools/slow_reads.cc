// Preloaded into a program under test (LD_PRELOAD), makes every read of a
// regular file and every in-kernel file copy take at least the milliseconds
// in ORVALISE_TEST_READ_DELAY_MS: a slow disk, so that work on a few
// megabytes lasts long enough to be watched. With ORVALISE_TEST_SLOW_PATH,
// every open of a path that starts with it first waits the milliseconds in
// ORVALISE_TEST_OPEN_DELAY_MS: a directory the system answers for slowly, as
// a Mac does while it asks the user whether a program may read another app's
// data. With ORVALISE_TEST_HOLD_DIRECTORY, every open of a path that starts
// with the text of a file "*.gate" in that directory waits until that file is
// gone, and first adds the path as one line to "held" there: work held on
// purpose, and let go one gate at a time. A path through an open directory
// (/proc/self/fd) counts by the directory's name. Only this test tool reads the
// variables.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The text of the gate file, without a final line end; empty when unreadable.
std::string gateText(const std::string& gate) {
  std::FILE* file = std::fopen(gate.c_str(), "re");
  if (!file) return {};
  char text[4096];
  const size_t length = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  std::string prefix(text, length);
  while (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  return prefix;
}

bool gated(const char* directory, const char* path) {
  DIR* listing = ::opendir(directory);
  if (!listing) return false;
  bool found = false;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".gate") != 0) continue;
    const std::string prefix = gateText(std::string(directory) + "/" + name);
    if (!prefix.empty() && std::strncmp(path, prefix.c_str(), prefix.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// A path through an open directory ("/proc/self/fd/7/a") by the name that
// directory has now, so that a gate can name the directory.
std::string namedPath(const char* path) {
  static constexpr const char kThrough[] = "/proc/self/fd/";
  if (std::strncmp(path, kThrough, sizeof kThrough - 1) != 0) return path;
  const char* end = path + sizeof kThrough - 1;
  while (*end >= '0' && *end <= '9') ++end;
  char target[4096];
  const ssize_t length = ::readlink(std::string(path, end).c_str(), target, sizeof target);
  if (length <= 0) return path;
  return std::string(target, static_cast<size_t>(length)) + end;
}

void holdWhileGated(const char* given) {
  static const char* const directory = std::getenv("ORVALISE_TEST_HOLD_DIRECTORY");
  // The library's own opens of the gates pass straight through.
  static thread_local bool looking = false;
  if (!directory || !given || looking) return;
  looking = true;
  const std::string named = namedPath(given);
  const char* path = named.c_str();
  if (gated(directory, path)) {
    if (std::FILE* held = std::fopen((std::string(directory) + "/held").c_str(), "ae")) {
      std::fprintf(held, "%s\n", path);
      std::fclose(held);
    }
    while (gated(directory, path)) pauseFor(10);
  }
  looking = false;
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
  holdWhileGated(path);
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
