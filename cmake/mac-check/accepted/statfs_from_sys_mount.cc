/*
 * Multiplies the blocks open to unprivileged users by the block size; -1 on failure.
 */
#include <sys/mount.h>
#include <sys/param.h>

long long freeBytes(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * fs.f_bsize;
}
