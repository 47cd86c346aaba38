#pragma once

#include <cstddef>

namespace orvalise::platform {

// Asks for huge pages behind a large buffer that is about to be filled. A
// buffer of tens of MiB otherwise takes one page fault per 4 KiB, which costs
// more than the copying itself. Only a hint: nothing fails without it.
void adviseLargeBuffer(void* data, size_t size);

}  // namespace orvalise::platform
