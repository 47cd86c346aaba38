// fcntl(2) commands of macOS. The Linux-only flags are undefined, as on a
// Mac, and the Linux-only calls poisoned.
#pragma once

#include_next <fcntl.h>

#define F_RDAHEAD 45
#define F_NOCACHE 48
#define F_GETPATH 50
#define F_FULLFSYNC 51
#define F_BARRIERFSYNC 85

#undef O_PATH
#undef O_TMPFILE
#undef O_DIRECT
#undef O_NOATIME
#undef POSIX_FADV_NORMAL
#undef POSIX_FADV_RANDOM
#undef POSIX_FADV_SEQUENTIAL
#undef POSIX_FADV_WILLNEED
#undef POSIX_FADV_DONTNEED
#undef POSIX_FADV_NOREUSE

#pragma GCC poison posix_fadvise posix_fallocate fallocate
