// rename(2): macOS renames with flags through renamex_np, not renameat2.
#pragma once

#include_next <stdio.h>

#undef RENAME_NOREPLACE
#undef RENAME_EXCHANGE
#undef RENAME_WHITEOUT

#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

extern "C" {
int renamex_np(const char* from, const char* to, unsigned int flags);
int renameatx_np(int fromFd, const char* from, int toFd, const char* to, unsigned int flags);
}

#pragma GCC poison renameat2
