#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files_backend.h"
#include "platform/process/interruption.h"
#include "platform/unique_fd.h"

namespace orvalise::platform::backend {
namespace {

// Small enough that a request to stop is seen within a few tens of
// milliseconds, large enough that the calls cost nothing.
constexpr size_t kCopyStep = size_t{64} << 20;

// 0 when the whole file was copied in the kernel; -1 when it cannot do that
// here and the caller should fall back; an errno value otherwise.
// sendfile, not copy_file_range or FICLONE: on XFS and btrfs those share the
// source's blocks with the copy (a reflink), which changes the source's own
// inode and makes Freeform's next writes to it copy-on-write, and a copy that
// shares blocks is not independent of the file it is meant to keep.
int copyInKernel(int fromFd, int toFd, ByteProgress* progress) {
  off_t copiedSoFar = 0;
  for (;;) {
    if (interruptionSignal()) return EINTR;
    ssize_t copied = ::sendfile(toFd, fromFd, &copiedSoFar, kCopyStep);
    if (copied == 0) return 0;
    if (copied > 0) {
      // The device writes each step while the next one is copied.
      startWriteback(toFd, copiedSoFar - copied, copied);
      if (progress) progress->advance(static_cast<uint64_t>(copied));
      continue;
    }
    if (errno == EINTR) continue;
    bool unsupported = errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
    return unsupported && copiedSoFar == 0 ? -1 : errno;
  }
}

}  // namespace

int copyToNewFile(int fromFd, unsigned mode, const std::string& to, ByteProgress* progress) {
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!out) return errno;
  int error = copyInKernel(fromFd, out.get(), progress);
  if (error == -1) error = copyByReadWrite(fromFd, out.get(), progress);
  if (error == 0 && out.close() != 0) error = errno;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

void startWriteback(int fd, off_t offset, off_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// On Linux fsync reaches stable storage: it also empties the device's cache.
int flushToDevice(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }
int flushToStableStorage(int fd) { return flushToDevice(fd); }

int flushFileSystemOf(int fd) { return ::syncfs(fd) == 0 ? 0 : errno; }

}  // namespace orvalise::platform::backend
