#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orvalise::testing {

// Starts the test clipboard owner (tests/tools/clipboard_owner.cc) with its
// arguments on the display of `options`, and waits until it owns the
// clipboard. Nothing, and a test failure, when it ends or takes too long.
std::unique_ptr<Child> ownClipboard(std::vector<std::string> arguments, const RunOptions& options,
                                    const std::string& readyPath);

}  // namespace orvalise::testing
