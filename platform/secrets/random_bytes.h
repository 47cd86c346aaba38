#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalise::platform {

// Fills `bytes` from the system's random source (getentropy); throws
// PlatformError when it cannot be read.
void fillRandom(void* bytes, size_t count);

// A number in [0, bound) with every value equally likely: draws that would
// favour the low values are thrown away and drawn again.
uint32_t uniformRandom(uint32_t bound);

}  // namespace orvalise::platform
