#pragma once

#include <cstddef>

namespace orvalise::platform {

// Raises this process's soft limit of open descriptors towards `wanted`, as
// far as the hard limit allows (macOS starts programs with a soft limit of
// 256). Only a wish: a refusal leaves the limit as it was.
void raiseOpenFileLimit(size_t wanted);

}  // namespace orvalise::platform
