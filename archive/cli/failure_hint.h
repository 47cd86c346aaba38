#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace orvalise::archive {

// The "Hint: " line to print after a failed command's failure line, when
// the failure and what is now at its paths show a likely cause. `arguments`
// is the call as typed (the command word at 1); `path` makes operand
// `position` the absolute path the command used.
std::optional<std::string> failureHint(const Failure& failure, const std::vector<std::string>& arguments,
                                       const std::function<std::string(size_t position)>& path);

}  // namespace orvalise::archive
