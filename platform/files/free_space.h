#pragma once

#include <cstdint>
#include <string>

namespace orvalise::platform {

// The bytes an unprivileged writer may still put on the file system that
// holds `path`. Throws PlatformError.
uint64_t availableBytes(const std::string& path);

}  // namespace orvalise::platform
