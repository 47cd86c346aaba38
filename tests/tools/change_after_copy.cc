// Preloaded into a program under test (LD_PRELOAD), changes the file named
// in ORVALISE_TEST_CHANGE_FILE just after the program has closed the first
// file it wrote whose path ends with ORVALISE_TEST_CHANGE_AFTER_SUFFIX: a
// live file that Freeform changes while the program copies it, caught only
// by looking at the source again once the copy is made. The change, in
// ORVALISE_TEST_CHANGE_HOW, alters one thing at a time where it can:
//   append   one byte more (size, content, modification time)
//   rewrite  the first byte flipped, size and modification time kept
//   touch    the modification time only
//   replace  the same bytes and time in a new file renamed over it (inode)
// With ORVALISE_TEST_CHANGE_LOG, it changes the live file after every such
// copy instead, and adds a line to that log for each change.
// Only this test tool reads the variables.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/written_file.h"

namespace {

using orvalise::testing::tools::nextClose;
using orvalise::testing::tools::openedForWriting;
using orvalise::testing::tools::pathOf;

std::atomic<bool> changed{false};

void check(bool fine) {
  if (!fine) std::abort();
}

std::vector<char> contentOf(int fd) {
  struct stat status;
  check(::fstat(fd, &status) == 0);
  std::vector<char> bytes(static_cast<size_t>(status.st_size));
  check(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void keepTimes(int fd, const struct stat& before) {
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  check(::futimens(fd, times) == 0);
}

void change(const std::string& path, const std::string& how) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  check(fd >= 0);
  struct stat before;
  check(::fstat(fd, &before) == 0);
  if (how == "append") {
    check(::pwrite(fd, "x", 1, before.st_size) == 1);
  } else if (how == "rewrite") {
    std::vector<char> bytes = contentOf(fd);
    check(!bytes.empty());
    bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
    check(::pwrite(fd, bytes.data(), 1, 0) == 1);
    keepTimes(fd, before);
  } else if (how == "touch") {
    struct stat later = before;
    later.st_mtim.tv_sec += 1;
    keepTimes(fd, later);
  } else if (how == "replace") {
    const std::string fresh = path + ".orvalise-test-new";
    int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, before.st_mode & 0777);
    check(out >= 0);
    std::vector<char> bytes = contentOf(fd);
    check(::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    keepTimes(out, before);
    check(nextClose()(out) == 0);
    check(::rename(fresh.c_str(), path.c_str()) == 0);
  } else {
    std::abort();
  }
  check(nextClose()(fd) == 0);
}

void note(const char* log) {
  int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(::write(fd, "changed\n", 8) == 8);
  check(nextClose()(fd) == 0);
}

}  // namespace

extern "C" int close(int fd) {
  const char* suffix = std::getenv("ORVALISE_TEST_CHANGE_AFTER_SUFFIX");
  const char* live = std::getenv("ORVALISE_TEST_CHANGE_FILE");
  const char* how = std::getenv("ORVALISE_TEST_CHANGE_HOW");
  const char* log = std::getenv("ORVALISE_TEST_CHANGE_LOG");
  const bool every = log && *log;
  const bool now = suffix && *suffix && live && how && (every || !changed.load()) && openedForWriting(fd) &&
                   pathOf(fd).ends_with(suffix) && (every || !changed.exchange(true));
  const int result = nextClose()(fd);
  if (now) {
    change(live, how);
    if (every) note(log);
  }
  return result;
}
