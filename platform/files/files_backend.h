#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/files/byte_progress.h"

namespace orvalise::platform::backend {

// The file operations whose system calls differ between Linux and macOS.
// Those that can fail return 0 or an errno value; EINTR from a copy means
// that a signal asked the program to stop.

// Creates `to` exclusively and fills it with the content of `fromFd` from its
// start, as bytes written anew: never a clone or a shared extent. `mode` is
// the permission bits for the new file; `progress`, when given, is told of
// the bytes copied.
int copyToNewFile(int fromFd, unsigned mode, const std::string& to, ByteProgress* progress);

// rename(2) that refuses to replace anything at `to`.
int renameNoReplace(const std::string& from, const std::string& to);

// Portable way: read and write in 1 MiB blocks, from the start of `fromFd`.
int copyByReadWrite(int fromFd, int toFd, ByteProgress* progress);

// Copies and streamed files hand their pages to the device every few MiB, so
// that the flush at the end has little left to wait for.
inline constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// Starts writing the byte range's dirty pages to the device and returns at
// once (length 0: to the end of the file), so that the flush at the end finds
// most of the work done. Only a hint: nothing fails without it.
void startWriteback(int fd, off_t offset, off_t length);

// Hands a file's or directory's data and metadata to the device. Enough for an
// item that a later flushToStableStorage on the same file system covers.
int flushToDevice(int fd);

// Makes everything handed to the device so far, and this item, survive a
// power cut. On macOS fsync stops at the drive's cache; F_FULLFSYNC empties
// it, and with it everything flushToDevice handed over before.
int flushToStableStorage(int fd);

// Makes every change to the file system that holds `fd` so far survive a
// power cut: for a directory that may be written but not read (a drop box),
// which cannot be opened to flush it.
int flushFileSystemOf(int fd);

}  // namespace orvalise::platform::backend
