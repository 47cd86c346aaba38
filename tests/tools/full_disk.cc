// Preloaded into a program under test (LD_PRELOAD), makes the disk fill up
// during a copy: once ORVALISE_TEST_FULL_DISK_AFTER bytes have gone into
// regular files through copy_file_range, sendfile or write, every further one fails
// with ENOSPC, as a file system that ran out of space while the copy was
// under way. Only this test tool reads the variable.

#include <dlfcn.h>
#include <errno.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long long> written{0};

// How much more may go into the file behind `fd`; -1 for no limit.
long long room(int fd) {
  const char* after = std::getenv("ORVALISE_TEST_FULL_DISK_AFTER");
  if (!after || !*after) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long long left = std::atoll(after) - written.load();
  return left > 0 ? left : 0;
}

template <typename Call>
ssize_t limited(int fd, size_t& length, Call call) {
  const long long left = room(fd);
  if (left == 0 && length > 0) {
    errno = ENOSPC;
    return -1;
  }
  if (left > 0 && static_cast<long long>(length) > left) length = static_cast<size_t>(left);
  ssize_t done = call();
  if (done > 0 && left >= 0) written += done;
  return done;
}

using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
using Write = ssize_t (*)(int, const void*, size_t);

}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned int flags) {
  static CopyFileRange next = reinterpret_cast<CopyFileRange>(::dlsym(RTLD_NEXT, "copy_file_range"));
  return limited(out, length, [&] { return next(in, inOffset, out, outOffset, length, flags); });
}

extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t length) {
  using Send = ssize_t (*)(int, int, off_t*, size_t);
  static Send next = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "sendfile"));
  return limited(out, length, [&] { return next(out, in, offset, length); });
}

extern "C" ssize_t sendfile64(int out, int in, off64_t* offset, size_t length) {
  using Send = ssize_t (*)(int, int, off64_t*, size_t);
  static Send next = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "sendfile64"));
  return limited(out, length, [&] { return next(out, in, offset, length); });
}

extern "C" ssize_t write(int fd, const void* bytes, size_t length) {
  static Write next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  return limited(fd, length, [&] { return next(fd, bytes, length); });
}
