#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/failure.h"
#include "platform/secrets/random_bytes.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace orvalise::platform {

void fillRandom(void* bytes, size_t count) {
  auto* cursor = static_cast<unsigned char*>(bytes);
  while (count > 0) {
    const size_t piece = std::min<size_t>(count, 256);  // getentropy's limit per call
    if (::getentropy(cursor, piece) != 0) throw PlatformError("Could not read", "random bytes", errno);
    cursor += piece;
    count -= piece;
  }
}

uint32_t uniformRandom(uint32_t bound) {
  // The largest multiple of `bound` that 32 bits hold; draws at or above it
  // would make the low values likelier.
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % bound);
  for (;;) {
    uint32_t draw = 0;
    fillRandom(&draw, sizeof draw);
    if (draw < limit) return draw % bound;
  }
}

}  // namespace orvalise::platform
