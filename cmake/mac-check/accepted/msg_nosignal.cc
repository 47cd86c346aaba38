// macOS 13 defines MSG_NOSIGNAL.
#include <sys/socket.h>
#include <sys/types.h>

// With this flag a closed peer yields EPIPE instead of raising SIGPIPE.
ssize_t put(int socket, const void* data, size_t size) { return send(socket, data, size, MSG_NOSIGNAL); }
