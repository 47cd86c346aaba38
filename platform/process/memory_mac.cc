#include "platform/process/memory.h"

namespace orvalise::platform {

// The macOS allocator already serves large blocks from its own large-page
// regions; there is nothing to ask for.
void adviseLargeBuffer(void*, size_t) {}

}  // namespace orvalise::platform
