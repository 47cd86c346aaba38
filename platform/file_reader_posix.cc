/*
 * Opens a path, accepts it only when a regular file was opened, and then hands out its content in
 * blocks. Reading continues from the current position, so readAll after a read returns only what
 * remains.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/file_reader.h"

namespace orvalise::platform {

std::optional<FileReader> FileReader::open(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from holding the caller; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // ELOOP is how O_NOFOLLOW reports a final symbolic link.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    throw PlatformError("Could not open", path, errno);
  }
  struct stat st;
  // Inspects the open descriptor and not the path, so the file checked is the one read later, even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) throw PlatformError("Could not read the attributes of", path, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw PlatformError("Could not read", path, errno);
  // The size is the one at opening; reading does not depend on it and goes on until the end.
  return FileReader(std::move(fd), path, static_cast<uint64_t>(st.st_size));
}

size_t FileReader::read(char* into, size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), into, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw PlatformError("Could not read", path_, errno);
  }
}

std::string FileReader::readAll() {
  std::string content;
  char block[64 * 1024];
  while (size_t got = read(block, sizeof block)) content.append(block, got);
  return content;
}

}  // namespace orvalise::platform
