#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files_backend.h"
#include "platform/unique_fd.h"

namespace orvalise::platform::backend {

int copyToNewFile(int fromFd, unsigned mode, const std::string& to, ByteProgress* progress) {
  // Never a clone (fclonefileat): an APFS clone shares the source's blocks,
  // so Freeform's next writes to its live file would be copy-on-write, and
  // the copy would not be independent of the file it is meant to keep.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!out) return errno;
  // Block by block rather than fcopyfile, so that a request to stop is seen
  // between blocks.
  int error = copyByReadWrite(fromFd, out.get(), progress);
  if (error == 0 && out.close() != 0) error = errno;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
}

// macOS has no way to start writeback early; the flush does it all.
void startWriteback(int, off_t, off_t) {}

int flushToDevice(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int flushToStableStorage(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  // Some file systems (network shares, FAT) do not know F_FULLFSYNC; fsync is
  // the most there is.
  if (errno == ENOTSUP || errno == EINVAL || errno == ENOTTY) return flushToDevice(fd);
  return errno;
}

// F_FULLFSYNC commits the volume's pending metadata together with the item.
int flushFileSystemOf(int fd) { return flushToStableStorage(fd); }

}  // namespace orvalise::platform::backend
