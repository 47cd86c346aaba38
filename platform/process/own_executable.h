#pragma once

#include <optional>
#include <string>

namespace orvalise::platform {

// Absolute path of the running program's executable, if the system knows it.
std::optional<std::string> ownExecutablePath();

}  // namespace orvalise::platform
