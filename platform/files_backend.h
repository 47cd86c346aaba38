#pragma once

#include <string>

namespace orvalise::platform::backend {

// The two file operations whose system calls differ between Linux and macOS.
// Both return 0 or an errno value.

// Creates `to` exclusively and fills it with the content of `fromFd`.
// `mode` is the permission bits for the new file.
int copyToNewFile(int fromFd, unsigned mode, const std::string& to);

// rename(2) that refuses to replace anything at `to`.
int renameNoReplace(const std::string& from, const std::string& to);

// Portable fallback: read and write in 1 MiB blocks.
int copyByReadWrite(int fromFd, int toFd);

}  // namespace orvalise::platform::backend
