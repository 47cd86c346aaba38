#include "platform/console.h"

#include <unistd.h>

#include "platform/write_all.h"

namespace orvalise::platform {

int writeStandardOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
int writeStandardError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

}  // namespace orvalise::platform
