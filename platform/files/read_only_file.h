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
// Every failure is a PlatformError with the system's reason.
class ReadOnlyFile {
 public:
  static ReadOnlyFile open(const std::string& path);

  // Up to `count` bytes from `offset`; fewer only at the end of the file.
  size_t readAt(uint64_t offset, void* buffer, size_t count) const;
  uint64_t size() const;
  // For handing the file to the system, as sendfile does.
  int descriptor() const { return fd_.get(); }

 private:
  ReadOnlyFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

}  // namespace orvalise::platform
