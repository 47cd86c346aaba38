#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace orvalise::platform {

// A regular file opened for reading, read front to back in blocks.
class FileReader {
 public:
  // Nothing when no regular file is there: nothing at all, a symbolic link
  // (never followed), a directory or anything else. Other failures throw
  // PlatformError.
  static std::optional<FileReader> open(const std::string& path);

  uint64_t size() const { return size_; }
  // Up to `capacity` bytes; 0 at the end. Throws PlatformError.
  size_t read(char* into, size_t capacity);
  // The rest of the file.
  std::string readAll();

 private:
  FileReader(UniqueFd fd, std::string path, uint64_t size) : fd_(std::move(fd)), path_(std::move(path)), size_(size) {}
  UniqueFd fd_;
  std::string path_;
  uint64_t size_;
};

}  // namespace orvalise::platform
