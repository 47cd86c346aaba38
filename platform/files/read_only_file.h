#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// A regular file open for reading only. Opening it never follows a symbolic
// link in the last component, never waits on a FIFO or a device, and refuses
// anything but a regular file, so that reading cannot be turned into
// blocking, or into reading something else, by what stands at the path.
// Every failure is a PlatformError with the system's reason. Once open, the
// descriptor is back in blocking mode, so reads wait for the device as
// usual.
class ReadOnlyFile {
 public:
  static ReadOnlyFile open(const std::string& path);

  // Up to `count` bytes from `offset`; fewer only at the end of the file.
  size_t readAt(uint64_t offset, void* buffer, size_t count) const;
  uint64_t size() const;
  // Of the file opened, to hold it against what an earlier look at the path
  // saw: the name may have been given to another file in between.
  uint64_t inode() const { return inode_; }
  unsigned mode() const { return mode_; }  // permission bits
  const std::string& path() const { return path_; }
  // For handing the file to the system, as sendfile does.
  int descriptor() const { return fd_.get(); }

 private:
  ReadOnlyFile(UniqueFd fd, std::string path, uint64_t inode, unsigned mode)
      : fd_(std::move(fd)), path_(std::move(path)), inode_(inode), mode_(mode) {}
  UniqueFd fd_;
  std::string path_;
  uint64_t inode_;
  unsigned mode_;
};

}  // namespace orvalise::platform
