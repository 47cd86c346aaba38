#pragma once

#include <string>
#include <string_view>

namespace orvalise::platform {

// Lexical path arithmetic on absolute POSIX paths. Nothing here touches the
// file system, so symbolic links are never resolved.

// Absolute against `workingDirectory`, with "." and ".." components and
// repeated or trailing slashes removed. ".." at the root stays at the root.
std::string standardizedPath(std::string_view text, std::string_view workingDirectory);

// The process's working directory; throws PlatformError.
std::string currentDirectory();

std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string appendingPathComponent(std::string_view directory, std::string_view name);

}  // namespace orvalise::platform
