#pragma once

#include <optional>
#include <string>

#include "platform/files/read_only_file.h"

namespace orvalise::bridge {

// A file the bridge made in its work directory, open for reading; nothing
// when no regular file is there (a symbolic link is never followed). Other
// failures throw PlatformError.
std::optional<platform::ReadOnlyFile> openIfPresent(const std::string& path);

// Every byte of the file.
std::string contentOf(const platform::ReadOnlyFile& file);

}  // namespace orvalise::bridge
