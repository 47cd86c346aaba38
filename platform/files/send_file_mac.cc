#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>

#include "platform/files/send_file.h"

namespace orvalise::platform {

// Darwin's sendfile reports in `length` what it sent, also when it stops
// short with EAGAIN or EINTR. A length of 0 asks it for the rest of the
// file, so it is never passed.
IoResult sendFileSome(int socket, const ReadOnlyFile& file, uint64_t offset, size_t count) {
  if (count == 0) return {IoStatus::progressed, 0};
  for (;;) {
    off_t length = static_cast<off_t>(count);
    int result = ::sendfile(file.descriptor(), socket, static_cast<off_t>(offset), &length, nullptr, 0);
    if (result == 0) return {IoStatus::progressed, static_cast<size_t>(length)};
    if (length > 0) return {IoStatus::progressed, static_cast<size_t>(length)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock};
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return {IoStatus::peerClosed};
    return {IoStatus::failed, 0, errno};
  }
}

}  // namespace orvalise::platform
