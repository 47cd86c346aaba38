/*
 * Opens files with absence reported as an empty optional instead of an exception, and reads an
 * open file whole into a string.
 */
#include "bridge/api/file_content.h"

#include <cerrno>

#include "platform/failure.h"

namespace orvalise::bridge {

std::optional<platform::ReadOnlyFile> openIfPresent(const std::string& path) {
  try {
    return platform::ReadOnlyFile::open(path);
  } catch (const PlatformError& failure) {
    // errorNumber 0: something that is not a regular file stands there.
    const int error = failure.errorNumber();
    if (error == 0 || error == ENOENT || error == ENOTDIR || error == ELOOP) return std::nullopt;
    throw;
  }
}

std::string contentOf(const platform::ReadOnlyFile& file) {
  std::string content(file.size(), '\0');
  // Cut to the count readAt returns, so a shorter read leaves no zero bytes at the end.
  content.resize(file.readAt(0, content.data(), content.size()));
  return content;
}

}  // namespace orvalise::bridge
