#pragma once

#include <cstddef>
#include <string_view>

namespace orvalise::platform {

// Standard error as a terminal the user watches, for a line that is redrawn
// in place. None of these fail: a question that cannot be answered gets the
// answer that draws nothing.

// True when standard error is a terminal.
bool standardErrorIsTerminal() noexcept;

// The terminal's width in columns, or 0 when it does not say.
size_t standardErrorColumns() noexcept;

// False while the process runs in the background of that terminal, where a
// write could stop it (stty tostop) or scribble over the foreground's line.
bool inForegroundOfStandardError() noexcept;

}  // namespace orvalise::platform
