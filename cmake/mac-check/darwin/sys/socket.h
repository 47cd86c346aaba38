// macOS has no SOCK_CLOEXEC, SOCK_NONBLOCK, MSG_NOSIGNAL or accept4; a socket
// is kept from raising SIGPIPE by its SO_NOSIGPIPE option instead. Glibc
// declares the flags as enumerators, which only poisoning hides, so test for
// them with __APPLE__ rather than #ifdef.
#pragma once

#include_next <sys/socket.h>

#define SO_NOSIGPIPE 0x1022

// sendfile(2): the file first, then the socket; `len` says how much to send
// and, on return, how much went, also when it fails with EAGAIN or EINTR.
struct sf_hdtr;
#ifdef __cplusplus
extern "C" {
#endif
int sendfile(int fd, int s, off_t offset, off_t* len, struct sf_hdtr* hdtr, int flags);
#ifdef __cplusplus
}
#endif

#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef MSG_NOSIGNAL
#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK MSG_NOSIGNAL accept4
