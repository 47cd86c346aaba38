/*
 * Sends part of a file to a socket with Linux's sendfile and sorts its errno values into IoStatus
 * results, retrying only after a signal.
 */
#include <sys/sendfile.h>

#include <cerrno>

#include "platform/files/send_file.h"

namespace orvalise::platform {

IoResult sendFileSome(int socket, const ReadOnlyFile& file, uint64_t offset, size_t count) {
  for (;;) {
    // Set afresh in each round, since sendfile advances it; the file's own position stays
    // untouched.
    off_t from = static_cast<off_t>(offset);
    ssize_t put = ::sendfile(socket, file.descriptor(), &from, count);
    if (put >= 0) return {IoStatus::progressed, static_cast<size_t>(put)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::wouldBlock};
    if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::peerClosed};
    return {IoStatus::failed, 0, errno};
  }
}

}  // namespace orvalise::platform
