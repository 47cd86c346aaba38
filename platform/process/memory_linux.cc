#include <sys/mman.h>

#include <cstdint>

#include "platform/process/memory.h"

namespace orvalise::platform {

void adviseLargeBuffer(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Only whole huge pages inside the buffer: the rest of those mappings
  // belongs to the allocator.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace orvalise::platform
