// Preloaded into a program under test (LD_PRELOAD), fails with EIO every
// fsync of a directory whose name begins with the text in
// ORVALISE_TEST_FAILING_FLUSH_PREFIX: the flush of a staged output directory
// itself, which strace cannot single out, its name being random. Only this
// test tool reads the variable.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isDirectoryNamed(int fd, std::string_view prefix) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  char target[4096];
  ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (length <= 0) return false;
  std::string_view path(target, static_cast<size_t>(length));
  return path.substr(path.rfind('/') + 1).starts_with(prefix);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const char* prefix = std::getenv("ORVALISE_TEST_FAILING_FLUSH_PREFIX");
  if (prefix && *prefix && isDirectoryNamed(fd, prefix)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}
