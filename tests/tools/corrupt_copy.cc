// Preloaded into a program under test (LD_PRELOAD), damages the first file
// that the program closes after writing it and whose path ends with the text
// in ORVALISE_TEST_CORRUPT_SUFFIX (every such file when
// ORVALISE_TEST_CORRUPT_EVERY is set too): the first byte is flipped, or one
// byte is added to an empty file. It stands in for a disk or a copy routine
// that silently delivers different bytes, which the product must catch by
// verifying every copy. Only this test tool reads the variables.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "tests/tools/written_file.h"

namespace {

using orvalise::testing::tools::nextClose;
using orvalise::testing::tools::openedForWriting;
using orvalise::testing::tools::pathOf;
using orvalise::testing::tools::procName;

std::atomic<bool> damaged{false};

// Through a second descriptor opened by its /proc name, since the program's
// own may be write-only.
void damage(int fd) {
  int both = ::open(procName(fd).c_str(), O_RDWR | O_CLOEXEC);
  if (both < 0) std::abort();
  unsigned char byte = 0;
  ssize_t got = ::pread(both, &byte, 1, 0);
  byte = got == 1 ? static_cast<unsigned char>(byte ^ 0x01) : 'x';
  if (got < 0 || ::pwrite(both, &byte, 1, 0) != 1) std::abort();
  nextClose()(both);
}

}  // namespace

extern "C" int close(int fd) {
  const char* suffix = std::getenv("ORVALISE_TEST_CORRUPT_SUFFIX");
  const bool every = std::getenv("ORVALISE_TEST_CORRUPT_EVERY") != nullptr;
  if (suffix && *suffix && (every || !damaged.load()) && openedForWriting(fd)) {
    if (pathOf(fd).ends_with(suffix) && (every || !damaged.exchange(true))) damage(fd);
  }
  return nextClose()(fd);
}
