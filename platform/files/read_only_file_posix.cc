#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files/read_only_file.h"

namespace orvalise::platform {

ReadOnlyFile ReadOnlyFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw PlatformError("Could not open for reading", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw PlatformError("Could not read the attributes of", path, errno);
  if (!S_ISREG(st.st_mode)) throw PlatformError("Could not open for reading", path, "Not a regular file");
  // Only the open had to be kept from waiting.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw PlatformError("Could not open for reading", path, errno);
  }
  return ReadOnlyFile(std::move(fd), path, static_cast<uint64_t>(st.st_ino), st.st_mode & 0777);
}

size_t ReadOnlyFile::readAt(uint64_t offset, void* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_.get(), static_cast<char*>(buffer) + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal arrived before any byte was read: the same range is asked for again.
      if (errno == EINTR) continue;
      throw PlatformError("Could not read", path_, errno);
    }
    // End of file: 8 bytes asked at offset 7 of a 10-byte file return 3.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

uint64_t ReadOnlyFile::size() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) throw PlatformError("Could not read the attributes of", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace orvalise::platform
