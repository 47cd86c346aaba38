// macOS has no SOCK_CLOEXEC, SOCK_NONBLOCK, MSG_NOSIGNAL or accept4; a socket
// is kept from raising SIGPIPE by its SO_NOSIGPIPE option instead. Glibc
// declares the flags as enumerators, which only poisoning hides, so test for
// them with __APPLE__ rather than #ifdef.
#pragma once

#include_next <sys/socket.h>

#define SO_NOSIGPIPE 0x1022

#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef MSG_NOSIGNAL
#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK MSG_NOSIGNAL accept4
