// clonefile(2): a copy-on-write clone of a file, which refuses an existing
// destination.
#pragma once

#include <stdint.h>

#define CLONE_NOFOLLOW 0x0001
#define CLONE_NOOWNERCOPY 0x0002
#define CLONE_ACL 0x0004

extern "C" {
int clonefile(const char* src, const char* dst, uint32_t flags);
int clonefileat(int srcDirFd, const char* src, int dstDirFd, const char* dst, uint32_t flags);
int fclonefileat(int srcFd, int dstDirFd, const char* dst, uint32_t flags);
}
