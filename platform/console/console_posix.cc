/*
 * Passes console messages to the shared writeAll() on the standard descriptors and hands back its
 * result unchanged.
 */
#include "platform/console/console.h"

#include <unistd.h>

#include "platform/files/write_all.h"

namespace orvalise::platform {

int writeStandardOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
int writeStandardError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

}  // namespace orvalise::platform
