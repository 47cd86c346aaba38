#pragma once

#include <string_view>

namespace orvalise::platform {

// Each message goes out in one write(2), unbuffered, so that lines of two
// processes sharing a terminal never interleave mid-line. Failures to write
// are ignored: there is nowhere left to report them.
void writeStandardOutput(std::string_view bytes);
void writeStandardError(std::string_view bytes);

}  // namespace orvalise::platform
